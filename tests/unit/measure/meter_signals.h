// Test signals and tables for the sound level meter: IEC 61672-1's third-octave frequencies with
// their class 1 limits, tone bursts, and pushing a signal through a meter.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include "signals.h"

namespace meter_test {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// A frequency of IEC 61672-1 Table 3 and its class 1 limits on the reading minus the design goal.
struct Band {
  double hz;     // the exact base-10 frequency 1000 * 10^(0.1 (n - 30))
  double upper;  // dB
  double lower;  // dB, negative; -kNoLimit where the table has none
};

inline double BandHz(int n) {
  return 1000 * std::pow(10.0, 0.1 * (n - 30));
}

// n = 10 .. 43: 10 Hz .. 20 kHz, 34 frequencies.
inline std::vector<Band> ClassOneBands() {
  struct Limits {
    int from, to;  // n, inclusive
    double upper, lower;
  };
  const Limits limits[] = {
      {10, 10, 3.0, -kNoLimit}, {11, 11, 2.5, -kNoLimit}, {12, 12, 2.0, -4.0},
      {13, 13, 2.0, -2.0},      {14, 14, 2.0, -1.5},      {15, 15, 1.5, -1.5},
      {16, 29, 1.0, -1.0},      {30, 30, 0.7, -0.7},      {31, 36, 1.0, -1.0},
      {37, 37, 1.5, -1.5},      {38, 38, 1.5, -2.0},      {39, 39, 1.5, -2.5},
      {40, 40, 2.0, -3.0},      {41, 41, 2.0, -5.0},      {42, 42, 2.5, -16.0},
      {43, 43, 3.0, -kNoLimit},
  };
  std::vector<Band> bands;
  for (const Limits& l : limits) {
    for (int n = l.from; n <= l.to; ++n) bands.push_back({BandHz(n), l.upper, l.lower});
  }
  return bands;
}

// A sine of peak `amplitude` at `hz` from phase 0: `seconds` of it, in mono.
inline std::vector<float> Sine(double rateHz, double hz, double amplitude, double seconds) {
  const std::size_t n = static_cast<std::size_t>(std::llround(rateHz * seconds));
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rateHz));
  }
  return samples;
}

// A tone burst: `cycles` whole cycles of a sine from phase 0 (it starts and ends at a zero
// crossing), then `silenceS` of silence; in mono.
inline std::vector<float> Burst(double rateHz, double hz, double amplitude, int cycles,
                                double silenceS) {
  const std::size_t on = static_cast<std::size_t>(std::llround(cycles * rateHz / hz));
  std::vector<float> samples = Sine(rateHz, hz, amplitude, static_cast<double>(on) / rateHz);
  samples.resize(on + static_cast<std::size_t>(std::llround(silenceS * rateHz)), 0.0f);
  return samples;
}

// Pushes all of `samples` (interleaved for the meter's channels) into a measure::LevelMeter in
// blocks of `block` frames.
template <class Meter>
void PushAll(Meter& meter, const std::vector<float>& samples, std::size_t block = 1000) {
  const std::size_t channels = static_cast<std::size_t>(meter.channels());
  const std::size_t frames = samples.size() / channels;
  for (std::size_t at = 0; at < frames; at += block) {
    meter.Push(samples.data() + at * channels, std::min(block, frames - at));
  }
}

// The level of a sine of peak `amplitude`: 0 dB for a full-scale sine.
inline double SineLevelDb(double amplitude) {
  return 20 * std::log10(amplitude);
}

}  // namespace meter_test
