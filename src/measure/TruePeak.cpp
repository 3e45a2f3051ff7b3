// The true-peak meter: a 4 times polyphase interpolator designed here, run a block of a channel
// at a time so that the compiler vectorises it across output samples.
#include "measure/TruePeak.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace measure {

namespace {

// Output samples computed side by side: the filter loop's vector width (two SSE registers, one
// AVX register).
constexpr std::size_t kLanes = 8;
// The Kaiser window's shape: with 16 taps a phase, each phase flat within 0.1 dB to 20 kHz at
// 48 kHz, and images at least 44 dB down from 28 kHz (where those of a 20 kHz band start).
constexpr double kKaiserBeta = 4.2;
constexpr float kFlushBelow = 1e-19f;

// The modified Bessel function of the first kind, order 0, by its power series (converges fast
// for the arguments a window needs).
double BesselI0(double x) {
  double sum = 1;
  double term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= x / (2.0 * k);
    sum += term * term;
  }
  return sum;
}

// Samples as the filter takes them: NaN, infinities and near-zero values as 0.
inline float Clean(float x) {
  const float a = std::fabs(x);
  return (a >= kFlushBelow && a <= std::numeric_limits<float>::max()) ? x : 0.0f;
}

// Lane k: the magnitudes of sample x[k] and of the three points interpolated between x[k - 8] and
// x[k - 7] (from x[k - 15] .. x[k]); the largest of them into m[k]. The loops over the lanes stay
// loops: unrolled first (as -O3 would), they are no longer vectorised.
inline void PeakOfLanes(const float* x, const float (*coeffs)[TruePeak::kTaps], float* m) {
  for (std::size_t k = 0; k < kLanes; ++k) m[k] = std::fabs(x[k]);  // phase 0: the samples
  for (int p = 0; p < 3; ++p) {
    const float* c = coeffs[p];
    float acc[kLanes];
#pragma GCC unroll 1
    for (std::size_t k = 0; k < kLanes; ++k) acc[k] = c[0] * x[k];
#pragma GCC unroll 16
    for (int j = 1; j < TruePeak::kTaps; ++j) {
#pragma GCC unroll 1
      for (std::size_t k = 0; k < kLanes; ++k)
        acc[k] += c[j] * x[static_cast<std::ptrdiff_t>(k) - j];
    }
    for (std::size_t k = 0; k < kLanes; ++k) m[k] = std::max(m[k], std::fabs(acc[k]));
  }
}

}  // namespace

TruePeak::TruePeak(int channels) : channels_(channels) {
  assert(channels >= 1);
  // Phase p interpolates at p/4 of a sample after the sample 8 taps back: tap j weighs
  // sinc(u) w(u) at u = j - 8 + p/4, w the Kaiser window over |u| < 8. Each phase is scaled to
  // a gain of exactly 1 at 0 Hz.
  const double half = kTaps / 2;
  for (int p = 1; p < kPhases; ++p) {
    double h[kTaps];
    double sum = 0;
    for (int j = 0; j < kTaps; ++j) {
      const double u = j - half + static_cast<double>(p) / kPhases;
      const double r = u / half;
      const double sinc = std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
      h[j] = sinc * BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / BesselI0(kKaiserBeta);
      sum += h[j];
    }
    for (int j = 0; j < kTaps; ++j) coeffs_[p - 1][j] = static_cast<float>(h[j] / sum);
  }
  // Room past the block for the last lanes' reads.
  samples_.assign(static_cast<std::size_t>(channels_) * (kStride + kLanes), 0.0f);
  peaks_.assign(static_cast<std::size_t>(channels_), 0.0f);
}

void TruePeak::Reset() {
  std::fill(samples_.begin(), samples_.end(), 0.0f);
  std::fill(peaks_.begin(), peaks_.end(), 0.0f);
}

void TruePeak::Push(const float* interleaved, std::size_t frames) {
  const std::size_t channels = static_cast<std::size_t>(channels_);
  while (frames > 0) {
    const std::size_t n = std::min(frames, kBlock);
    PushBlock(interleaved, n);
    interleaved += n * channels;
    frames -= n;
  }
}

void TruePeak::PushBlock(const float* interleaved, std::size_t frames) {
  const std::size_t channels = static_cast<std::size_t>(channels_);
  for (std::size_t c = 0; c < channels; ++c) {
    float* buffer = samples_.data() + c * (kStride + kLanes);
    float* x = buffer + kHistory;
    for (std::size_t i = 0; i < frames; ++i) x[i] = Clean(interleaved[i * channels + c]);

    // Whole groups of lanes; those past the block's end (stale samples) count as 0.
    float peak[kLanes] = {};
    for (std::size_t i = 0; i < frames; i += kLanes) {
      float m[kLanes];
      PeakOfLanes(x + i, coeffs_, m);
      if (i + kLanes > frames) std::fill(m + (frames - i), m + kLanes, 0.0f);
      for (std::size_t k = 0; k < kLanes; ++k) peak[k] = std::max(peak[k], m[k]);
    }
    float& kept = peaks_[c];
    for (std::size_t k = 0; k < kLanes; ++k) kept = std::max(kept, peak[k]);

    // The next block's history: the last kHistory samples (some of them older ones when the
    // block is short).
    std::copy(buffer + frames, buffer + frames + kHistory, buffer);
  }
}

}  // namespace measure
