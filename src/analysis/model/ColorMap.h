// The spectrogram's colour map: 256 colours from a dark blue-violet through teal and green to a
// light yellow, perceptually uniform: built in the OKLab colour space, where distances follow
// what the eye sees, along a path whose lightness rises steadily and whose hue turns from 300 to
// 105 degrees, then spaced so that neighbouring entries lie equally far apart. Quiet reads dark,
// loud reads light, in print and for readers who confuse red and green alike.
#pragma once

#include <array>
#include <cstdint>

namespace analysis {

// 0xFFRRGGBB, entry 0 the quietest.
const std::array<std::uint32_t, 256>& ColorMap();

// The entry for `db` on a range from bottomDb (entry 0) to topDb (entry 255), clamped; minus
// infinity and NaN read as the bottom.
int ColorIndex(float db, double bottomDb, double topDb);

// A colour's coordinates in OKLab (lightness 0..1 and the two opponent axes), from 8-bit sRGB.
struct OkLab {
  double L, a, b;
};
OkLab ToOkLab(std::uint32_t rgb);

}  // namespace analysis
