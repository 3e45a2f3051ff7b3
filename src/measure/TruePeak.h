// A true-peak meter (ITU-R BS.1770-4 Annex 2): each channel oversampled 4 times by a polyphase
// FIR interpolator, and the largest magnitude of the oversampled signal kept since the start or
// Reset. Plain C++, float arithmetic.
//
// Conventions:
// - Full scale is 1.0; the reading is linear (20 lg of it is dBTP). A full-scale sine reads 1.0
//   within the oversampling's error: its peak lies at most 1/8 sample from a point of the 4
//   times grid, so a tone at f reads at least cos(pi f / (4 rate)) (-0.47 dB at 20 kHz and
//   48 kHz); on top of that the interpolator's own error, within 0.1 dB to 20 kHz.
// - The interpolator is a Kaiser-windowed sinc (beta 4.2), 4 phases of 16 taps, cut off at the
//   input's Nyquist frequency: phase 0 is the samples themselves, so the reading is never below
//   the sample peak. Images of a 20 kHz band (28 kHz up at 48 kHz) are at least 44 dB down. The
//   same 4 times at every rate.
// - The three interpolated phases lag the input by 8 samples: the points between the last 8
//   samples pushed are measured when the samples after them arrive.
// - NaN and infinities count as 0, samples below 1e-19 in magnitude too (they would cost a
//   slow path in the arithmetic for nothing).
// - A meter is used from one thread at a time. Push allocates nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace measure {

class TruePeak {
 public:
  static constexpr int kPhases = 4;
  static constexpr int kTaps = 16;  // per phase

  explicit TruePeak(int channels);  // 1 or more

  int channels() const { return channels_; }

  // Interleaved samples, `frames` frames of channels().
  void Push(const float* interleaved, std::size_t frames);
  // The largest magnitude since the start or Reset, linear; 0 for digital silence.
  float Peak(int channel) const { return peaks_[static_cast<std::size_t>(channel)]; }
  void Reset();

 private:
  // Frames a channel is filtered in at a time; a multiple of the lanes the filter loop works on.
  static constexpr std::size_t kBlock = 256;
  static constexpr std::size_t kHistory = kTaps - 1;
  static constexpr std::size_t kStride = kHistory + kBlock;

  void PushBlock(const float* interleaved, std::size_t frames);

  int channels_;
  // Phases 1 .. 3 (phase 0 is the identity): coeffs_[p - 1][j] weighs the sample j before.
  float coeffs_[kPhases - 1][kTaps];
  // Per channel, kStride samples: the last kHistory samples of the previous block, then the
  // block's own.
  std::vector<float> samples_;
  std::vector<float> peaks_;
};

}  // namespace measure
