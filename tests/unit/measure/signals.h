// Test signals for the measuring engine, computed in double and handed over as float.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "measure/Measure.h"

namespace measure_test {

// A sine of peak amplitude 10^(dbfs / 20): a full-scale sine (0 dBFS) has peak 1.
struct Tone {
  double hz = 1000;
  double dbfs = -20;
  double phase = 0.3;  // radians
};

inline double Amplitude(double dbfs) {
  return std::pow(10.0, dbfs / 20);
}

// Sample i of a sum of tones at `rateHz`.
inline double ToneSum(const std::vector<Tone>& tones, double rateHz, std::size_t i) {
  double x = 0;
  for (const Tone& t : tones) {
    x += Amplitude(t.dbfs) *
         std::sin(2 * std::numbers::pi * t.hz * static_cast<double>(i) / rateHz + t.phase);
  }
  return x;
}

// Gaussian white noise of standard deviation `sigma`, from a seeded generator (Box-Muller over
// the raw 32-bit output, so that the samples are the same with every standard library).
class Noise {
 public:
  explicit Noise(double sigma, std::uint32_t seed = 12345) : sigma_(sigma), random_(seed) {}
  double Next() {
    if (spare_) {
      spare_ = false;
      return sigma_ * second_;
    }
    const double u1 = (static_cast<double>(random_()) + 0.5) / 4294967296.0;
    const double u2 = (static_cast<double>(random_()) + 0.5) / 4294967296.0;
    const double r = std::sqrt(-2 * std::log(u1));
    second_ = r * std::sin(2 * std::numbers::pi * u2);
    spare_ = true;
    return sigma_ * r * std::cos(2 * std::numbers::pi * u2);
  }

 private:
  double sigma_;
  std::mt19937 random_;
  bool spare_ = false;
  double second_ = 0;
};

// `seconds` of interleaved frames: channel c holds channelTones[c] (and noise, if given).
inline std::vector<float> Signal(double rateHz, double seconds,
                                 const std::vector<std::vector<Tone>>& channelTones,
                                 Noise* noise = nullptr) {
  const std::size_t frames = static_cast<std::size_t>(std::llround(rateHz * seconds));
  const std::size_t channels = channelTones.size();
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      double x = ToneSum(channelTones[c], rateHz, i);
      if (noise) x += noise->Next();
      samples[i * channels + c] = static_cast<float>(x);
    }
  }
  return samples;
}

inline std::vector<float> Mono(double rateHz, double seconds, const std::vector<Tone>& tones,
                               Noise* noise = nullptr) {
  return Signal(rateHz, seconds, {tones}, noise);
}

// Pushes all of `samples` in blocks of `block` frames; returns the frames completed.
inline int PushAll(measure::Engine& engine, const std::vector<float>& samples,
                   std::size_t block = 1024) {
  const std::size_t channels = static_cast<std::size_t>(engine.settings().channels);
  const std::size_t frames = samples.size() / channels;
  int completed = 0;
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    completed += engine.Push(samples.data() + at * channels, n);
  }
  return completed;
}

inline measure::Settings SettingsWith(measure::Window window, int channels = 1,
                                      double rateHz = 48000, int fftSize = 8192) {
  measure::Settings settings;
  settings.window = window;
  settings.channels = channels;
  settings.rateHz = rateHz;
  settings.fftSize = fftSize;
  return settings;
}

inline const measure::Window kAllWindows[] = {measure::Window::kHann, measure::Window::kFlatTop,
                                              measure::Window::kBlackmanHarris};

}  // namespace measure_test
