// The PCM the layer moves, and the few facts about it that every part needs: 8-bit samples are
// unsigned (silence 128), 16-bit ones signed little-endian (silence 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audio {

// Interleaved PCM in the layer's encoding. A float capture stream (Backend::OpenFloatCapture)
// has 32 bits: native float samples, full scale 1.0.
struct StreamFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bitsPerSample = 0;
  std::size_t FrameBytes() const { return std::size_t{channels} * (bitsPerSample / 8u); }
  bool operator==(const StreamFormat&) const = default;
};

namespace pcm {

// The sample size of a float capture stream.
constexpr std::uint16_t kFloatBits = 32;

// What a device of this layer runs: 1 to 8 channels, 1 to 384000 frames a second, 8 or 16 bits.
inline bool IsRunnable(const StreamFormat& f) {
  return f.channels >= 1 && f.channels <= 8 && f.rate >= 1 && f.rate <= 384000 &&
         (f.bitsPerSample == 8 || f.bitsPerSample == 16);
}

// The byte that fills silence in the layer's encoding.
constexpr std::uint8_t SilenceByte(std::uint16_t bitsPerSample) {
  return bitsPerSample == 8 ? 0x80 : 0x00;
}

// An 8-bit sample between the layer's unsigned encoding and the signed one (or the high byte of
// a signed 16-bit sample). Its own inverse.
constexpr std::uint8_t FlipSign8(std::uint8_t sample) {
  return static_cast<std::uint8_t>(sample ^ 0x80u);
}

// "20000 Hz, 1 channel, 16 bits", for messages.
inline std::string Describe(const StreamFormat& f) {
  return std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) +
         (f.channels == 1 ? " channel, " : " channels, ") + std::to_string(f.bitsPerSample) +
         " bits";
}

}  // namespace pcm
}  // namespace audio
