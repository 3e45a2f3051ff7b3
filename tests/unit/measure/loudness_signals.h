// Test signals for the loudness meter, as EBU Tech 3341 and 3342 define theirs: 1 kHz sines whose
// level steps, and silences. Computed in double, handed over as float.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <vector>

#include "measure/Loudness.h"

namespace loudness_test {

// The level of a sine in dBFS per channel: its peak amplitude is 10^(dbfs / 20).
inline double Amplitude(double dbfs) {
  return std::pow(10.0, dbfs / 20);
}

// A stretch of the signal: a sine at `dbfs` in every channel, or silence.
struct Segment {
  double seconds = 0;
  std::optional<double> dbfs;  // empty: digital silence
};

inline Segment Silence(double seconds) {
  return {seconds, std::nullopt};
}

// The segments in turn, interleaved over `channels`: one sine of `hz` (sin(2 pi hz t), t from
// the start of the signal) whose level steps at the segments' ends. Segment ends are rounded to
// whole samples from the start, so that they do not drift.
inline std::vector<float> Segments(const std::vector<Segment>& segments, int channels = 2,
                                   double rateHz = 48000, double hz = 1000) {
  double totalS = 0;
  for (const Segment& s : segments) totalS += s.seconds;
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(std::llround(totalS * rateHz)) *
                  static_cast<std::size_t>(channels));
  double endS = 0;
  std::size_t i = 0;
  for (const Segment& s : segments) {
    endS += s.seconds;
    const std::size_t end = static_cast<std::size_t>(std::llround(endS * rateHz));
    const double a = s.dbfs ? Amplitude(*s.dbfs) : 0;
    for (; i < end; ++i) {
      const double x = a * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rateHz);
      for (int c = 0; c < channels; ++c) samples.push_back(static_cast<float>(x));
    }
  }
  return samples;
}

// `seconds` of a sine of `hz` at `dbfs` with the phase `phase` (radians), faded in over its first
// 20 ms by a raised cosine: a sine that starts with a step overshoots between samples, and the
// true peak would read that step.
inline std::vector<float> FadedSine(double hz, double dbfs, double phase, double seconds = 1,
                                    double rateHz = 48000) {
  const std::size_t frames = static_cast<std::size_t>(std::llround(seconds * rateHz));
  const double fade = 0.02 * rateHz;
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i);
    const double gain = t < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / fade) : 1;
    samples[i] = static_cast<float>(gain * Amplitude(dbfs) *
                                    std::sin(2 * std::numbers::pi * hz * t / rateHz + phase));
  }
  return samples;
}

// Two mono signals of the same length as one stereo one.
inline std::vector<float> Stereo(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> samples(2 * std::min(left.size(), right.size()));
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    samples[2 * i] = left[i];
    samples[2 * i + 1] = right[i];
  }
  return samples;
}

// Pushes `samples` in pieces of `piece` frames; after each, when `each` is given, hands it the
// readings and the audio's end in seconds.
template <typename Each>
void PushAll(measure::Loudness& meter, const std::vector<float>& samples, int channels,
             std::size_t piece, double rateHz, Each each) {
  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  for (std::size_t at = 0; at < frames; at += piece) {
    const std::size_t n = std::min(piece, frames - at);
    meter.Push(samples.data() + at * static_cast<std::size_t>(channels), n);
    each(meter.Readings(), static_cast<double>(at + n) / rateHz);
  }
}

inline void PushAll(measure::Loudness& meter, const std::vector<float>& samples, int channels = 2,
                    std::size_t piece = 4096) {
  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  for (std::size_t at = 0; at < frames; at += piece) {
    meter.Push(samples.data() + at * static_cast<std::size_t>(channels),
               std::min(piece, frames - at));
  }
}

}  // namespace loudness_test
