// Reading a RIFF/WAVE image held in memory, with every length checked against the image's size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "audio/wave_types.h"

namespace audio {

struct WaveImage {
  WAVEFORMATEX format;                    // from the "fmt " chunk (cbSize 0 when the chunk has 16)
  std::span<const std::uint8_t> samples;  // the "data" chunk's bytes, whole frames only
};

// Returns the format and sample bytes of a PCM image, or nothing when the image is malformed or
// not playable: truncated, wrong magic, a chunk length past the end, a format chunk shorter than
// 16 bytes, a format a device cannot run (see IsRunnablePcm), or no data chunk. Never reads
// outside `image`.
std::optional<WaveImage> ParseWaveImage(std::span<const std::uint8_t> image);

}  // namespace audio
