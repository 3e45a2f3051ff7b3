// The frames of the endless dual-tone stream: two sines, 500 and 1500 cycles per second, each
// frame two signed 16-bit values (amplitudes 500 and 1000). The phases carry on from one buffer
// to the next; their step is taken from a sample rate that another thread may change at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tones {

inline constexpr double ToneFreq1 = 500.0;
inline constexpr double ToneFreq2 = 1500.0;
inline constexpr std::size_t ToneFrameBytes = 4;
inline constexpr std::size_t ToneFramesPerBuffer = 65536;
inline constexpr std::size_t ToneBufferBytes = ToneFramesPerBuffer * ToneFrameBytes;  // 262144

// Fills buffer.size() / 4 frames. Frame i holds trunc(500 sin(2 pi phase1)) at bytes 4i, 4i+1 and
// trunc(1000 sin(2 pi phase2)) at bytes 4i+2, 4i+3, little-endian; after each frame phase1, then
// phase2, step by frac(freq / rate + phase). `rate` is read afresh for each step, one whole 32-bit
// value through std::atomic_ref, so the thread that owns it may write it (through atomic_ref too)
// while a fill runs. Allocates nothing.
void FillToneBuffer(std::span<std::uint8_t> buffer, double& phase1, double& phase2,
                    std::uint32_t& rate);

}  // namespace tones
