// Sound as recorded: samples decoded from PCM bytes, and what a listener would notice in them:
// the level of a tone, the strongest frequency, the level over time, a gap, a seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace support {

// One channel of interleaved PCM (8-bit unsigned around 128, 16-bit signed little-endian) as
// sample values: -128..127 or -32768..32767.
std::vector<double> SampleValues(std::span<const std::uint8_t> bytes, unsigned channels,
                                 unsigned bitsPerSample, unsigned channel);

// The same scaled to -1..1 (full scale).
std::vector<double> FullScale(std::span<const std::uint8_t> bytes, unsigned channels,
                              unsigned bitsPerSample, unsigned channel);

// Finds tones in a piece of sound: the amplitude of any frequency, one DFT bin under a Hann
// window (which keeps a strong tone from leaking into distant frequencies), computed with
// Goertzel's recurrence so that a search over many frequencies stays quick.
class ToneDetector {
 public:
  ToneDetector(std::span<const double> samples, double rate);

  // The amplitude of the `hz` component, in the samples' own units.
  double Amplitude(double hz) const;
  // The strongest frequency between `low` and `high`, searched in steps of `step` Hz.
  double DominantHz(double low, double high, double step = 0.25) const;

 private:
  std::vector<double> windowed_;
  double rate_;
  double weights_ = 0;
};

double ToneAmplitude(std::span<const double> samples, double hz, double rate);
double DominantHz(std::span<const double> samples, double rate, double low, double high,
                  double step = 0.25);

// Root mean square of consecutive windows of `window` samples.
std::vector<double> WindowRms(std::span<const double> samples, std::size_t window);

double Mean(std::span<const double> samples);

// The longest run of samples that are all closer to zero than `level`: a gap in a tone.
std::size_t LongestQuietRun(std::span<const double> samples, double level);

// The largest second difference: a tone of amplitude a at f Hz bends by at most
// a (2 pi f / rate)^2 from one sample to the next; a seam jumps far more. `at` gets its index.
double LargestBend(std::span<const double> samples, std::size_t* at = nullptr);

}  // namespace support
