// RIFF/WAVE images of PCM samples, built in memory byte for byte: the one writer of the program's
// wave images, the tone clip's and a saved block's alike. No Qt and no device here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/WaveFormat.h"

namespace wavefile {

// "RIFF", the length of what follows, "WAVE", "fmt " 18, the 18-byte record, "data" N.
inline constexpr std::size_t HeaderBytes = 46;

// The image of `samples`, the sample bytes as the format lays them out: the header above with
// `format` as given, then the bytes, then one zero pad byte when N is odd (the RIFF length counts
// it; the data chunk's length does not).
std::vector<std::uint8_t> BuildImage(const WAVEFORMATEX& format,
                                     std::span<const std::uint8_t> samples);

// The format of 16-bit mono PCM at `rate` samples a second.
WAVEFORMATEX Mono16Format(std::uint32_t rate);

// The image of 16-bit mono PCM at `rate`: every value brought into the 16-bit range (values
// outside it stand at its nearest end), little-endian.
std::vector<std::uint8_t> BuildMono16Image(std::span<const std::int32_t> samples,
                                           std::uint32_t rate);

}  // namespace wavefile
