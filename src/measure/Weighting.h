// The frequency weightings of a sound level meter (IEC 61672-1:2013): the analytic A and C curves
// of its Annex E, and digital filters that follow them at the stream's rate. Plain C++, no FFT.
//
// Conventions:
// - A and C read 0.000 dB at 1 kHz (the normalisations are computed from the pole frequencies,
//   not rounded to -2.000 and -0.062 dB); Z is no filter at all, 0 dB at every frequency, DC
//   included.
// - A filter runs in double precision as a cascade of biquads:
//   - the double pole at f1 = 20.6 Hz and the two zeros at DC: the bilinear transform;
//   - the double pole at f4 = 12.2 kHz: a biquad fitted to the C curve, so that the cascade
//     keeps to the analytic curve up to 20 kHz instead of sagging towards Nyquist as a plain
//     bilinear transform does (at 48 kHz that one reads -6 dB at 16 kHz, -16 dB at 20 kHz);
//   - A only: the poles at f2 = 107.7 Hz and f3 = 737.9 Hz with two more zeros at DC, by the
//     bilinear transform. A filter is thus C's two sections and a third.
//   The fit and the errors that remain are described in Weighting.cpp; in short, at 44.1 kHz
//   and 48 kHz the digital response keeps within 0.06 dB of the analytic curve from 10 Hz to
//   16 kHz, and within 0.3 dB at 20 kHz.
// - A filter is used from one thread at a time; filters on different threads run side by side.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace measure {

enum class FrequencyWeighting { kA, kC, kZ };

// The analytic weighting at `hz` (> 0) in dB: A and C 0 dB at 1 kHz, Z 0. Minus infinity at 0 Hz
// for A and C.
double WeightingDb(FrequencyWeighting w, double hz);

namespace detail {

// One second-order section, a0 = 1: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// Run in transposed direct form II.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  // The response at z = e^(j omega), omega in radians per sample.
  std::complex<double> At(double omega) const;
};

// The sections of a weighting at `rateHz`, in the order they run: none for Z, two for C, and for A
// the same two as C followed by a third (a meter can thus take A from its C filter's output).
// The gain that sets 1 kHz to 0 dB is in the last section's numerator.
std::vector<Biquad> WeightingSections(FrequencyWeighting w, double rateHz);

}  // namespace detail

// One channel's weighting filter at `rateHz` (8 kHz .. 384 kHz).
class WeightingFilter {
 public:
  WeightingFilter(FrequencyWeighting w, double rateHz);

  // One sample.
  double Process(double x);
  // `n` samples `stride` apart; `out` may be `in`.
  void Process(const float* in, float* out, std::size_t n, std::size_t stride = 1);
  // Back to rest, as if no sample had come.
  void Reset();
  // The digital filter's magnitude at `hz` (0 < hz <= rateHz / 2), in dB.
  double ResponseDb(double hz) const;

 private:
  double rateHz_;
  std::vector<detail::Biquad> sections_;
  std::vector<std::array<double, 2>> state_;  // per section, transposed direct form II
};

}  // namespace measure
