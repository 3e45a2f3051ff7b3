// The half-second tone clip: its format and its RIFF/WAVE image, built in memory byte for byte.
// No Qt and no device here; the window plays the image through sndPlaySoundA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/WaveFile.h"
#include "core/WaveFormat.h"

namespace tones {

inline constexpr std::uint16_t ClipChannels = 1;
inline constexpr std::int32_t ClipRate = 11025;
inline constexpr std::int32_t ClipMilliseconds = 500;
// Samples in the clip: 5512 at 11025 per second (5512.5 truncated).
inline constexpr std::int32_t ClipSampleCount = ClipRate * ClipMilliseconds / 1000;
// The wave image's header: "RIFF" + length field + "WAVE" + "fmt " + 18 + the 18-byte record +
// "data" + N.
inline constexpr std::size_t ClipHeaderBytes = wavefile::HeaderBytes;
inline constexpr std::size_t ClipImageBytes = ClipHeaderBytes + ClipSampleCount;

// Overwrites all seven fields with the clip's format: PCM, 1 channel, 11025 per second,
// 11025 bytes per second, block align 1, 8 bits, no extra bytes.
void FillClipFormat(WAVEFORMATEX& format);

// The clip's whole image: header with an 18-byte format chunk holding `format` as given, then
// ClipSampleCount unsigned 8-bit samples 127 + trunc(amplitude * sin(e * 1500 / ClipRate)),
// e = 1..N (the angle in radians, no factor 2 pi: a tone of about 238.7 Hz).
std::vector<std::uint8_t> BuildToneClipImage(std::uint8_t amplitude, const WAVEFORMATEX& format);

}  // namespace tones
