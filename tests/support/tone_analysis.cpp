/*
 * Decodes one channel of interleaved PCM into doubles and measures the result. SampleValues does
 * the decoding and FullScale divides its output by full scale, so levels from the two differ by a
 * factor of 128 or 32768. The detector applies its window once, in the constructor, and each later
 * frequency query is one pass over that stored copy. The free tone functions build a detector for
 * a single query, so code asking about several frequencies should keep a detector instead.
 */
#include "tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace support {

std::vector<double> SampleValues(std::span<const std::uint8_t> bytes, unsigned channels,
                                 unsigned bitsPerSample, unsigned channel) {
  const std::size_t sampleBytes = bitsPerSample / 8u;
  const std::size_t frameBytes = channels * sampleBytes;
  std::vector<double> out;
  if (frameBytes == 0) return out;
  out.reserve(bytes.size() / frameBytes);
  // In 16-bit stereo, channel 1 starts at byte 2 and advances by 4. Only the channel's own bytes
  // must be present, so 6 bytes give two samples for channel 0 and one for channel 1.
  for (std::size_t at = channel * sampleBytes; at + sampleBytes <= bytes.size(); at += frameBytes) {
    const std::uint8_t* p = bytes.data() + at;
    // The cast restores the sign: bytes 00 80 combine to 32768, which becomes -32768.
    out.push_back(bitsPerSample == 8 ? p[0] - 128.0
                                     : static_cast<std::int16_t>(p[0] | (p[1] << 8)));
  }
  return out;
}

std::vector<double> FullScale(std::span<const std::uint8_t> bytes, unsigned channels,
                              unsigned bitsPerSample, unsigned channel) {
  std::vector<double> out = SampleValues(bytes, channels, bitsPerSample, channel);
  const double full = bitsPerSample == 8 ? 128.0 : 32768.0;
  for (double& v : out) v /= full;
  return out;
}

ToneDetector::ToneDetector(std::span<const double> samples, double rate)
    : windowed_(samples.begin(), samples.end()), rate_(rate) {
  const std::size_t n = windowed_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A single sample keeps weight 1, since the formula would divide by zero.
    const double w = n > 1 ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(n - 1))
                           : 1.0;
    windowed_[i] *= w;
    weights_ += w;
  }
}

double ToneDetector::Amplitude(double hz) const {
  if (weights_ <= 0) return 0;
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / rate_);
  double s1 = 0, s2 = 0;
  for (double x : windowed_) {
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // |X(hz)|^2, whatever the frequency's position between bins.
  const double power = std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2);
  // A real sine puts half its amplitude at the negative frequency, hence the 2; dividing by the
  // sum of the weights undoes the window's attenuation.
  return 2.0 * std::sqrt(power) / weights_;
}

double ToneDetector::DominantHz(double low, double high, double step) const {
  double best = low, bestAmplitude = -1;
  // Each candidate costs a full pass: 430 to 450 Hz in steps of 0.25 takes 81. The step must be
  // positive, and equal amplitudes keep the lower frequency.
  for (double hz = low; hz <= high; hz += step) {
    const double a = Amplitude(hz);
    if (a > bestAmplitude) {
      bestAmplitude = a;
      best = hz;
    }
  }
  return best;
}

double ToneAmplitude(std::span<const double> samples, double hz, double rate) {
  return ToneDetector(samples, rate).Amplitude(hz);
}

double DominantHz(std::span<const double> samples, double rate, double low, double high,
                  double step) {
  return ToneDetector(samples, rate).DominantHz(low, high, step);
}

std::vector<double> WindowRms(std::span<const double> samples, std::size_t window) {
  std::vector<double> out;
  // An incomplete last window is dropped: 1050 samples with a window of 100 give 10 values. The
  // window must be above zero because it is also the step.
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += samples[i] * samples[i];
    out.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  return out;
}

double Mean(std::span<const double> samples) {
  double sum = 0;
  for (double v : samples) sum += v;
  return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

std::size_t LongestQuietRun(std::span<const double> samples, double level) {
  std::size_t longest = 0, run = 0;
  for (double s : samples) {
    run = std::abs(s) < level ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

double LargestBend(std::span<const double> s, std::size_t* at) {
  double bend = 0;
  std::size_t where = 0;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    // Samples 0, 1, 0 bend by 2, while a straight ramp bends by 0. Fewer than three samples leave
    // both the bend and the index at 0.
    const double b = std::abs(s[i + 1] - 2 * s[i] + s[i - 1]);
    if (b > bend) {
      bend = b;
      where = i;
    }
  }
  if (at != nullptr) *at = where;
  return bend;
}

}  // namespace support
