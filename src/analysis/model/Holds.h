// What the spectrum holds besides the live trace: the average and the maximum of a run of
// frames, bin by bin, as plain arithmetic.
//
// The average is taken over power, not over decibels (a level in dBFS is 10 log10 of a power):
// averaging decibels would read noise low. It runs as
// - fast or slow: an exponential average whose time constant is 125 ms or 1 s of audio; each
//   frame weighs 1 - exp(-dt / tau), dt the audio between it and the frame before;
// - until reset: the plain mean of every frame since the last reset (power averaging);
// the first frame after a reset, or after the averaging changed, is the average by itself.
// The maximum is each bin's highest level since the last reset.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace analysis {

enum class Averaging { kOff, kFast, kSlow, kUntilReset };

// The time constant in seconds of fast and slow; 0 for the others.
double AveragingSeconds(Averaging averaging);
// "off", "fast", "slow", "until-reset": the names the settings keep.
std::string_view AveragingName(Averaging averaging);
std::optional<Averaging> AveragingFromName(std::string_view name);

class TraceHolds {
 public:
  // A new kind of average starts from the next frame; the maximum goes on.
  void SetAveraging(Averaging averaging);
  Averaging averaging() const { return averaging_; }

  // The average and the maximum start anew from the next frame.
  void Reset();

  // One frame's levels in dBFS (minus infinity for no power), `dtSeconds` of audio after the
  // frame before. A frame of another length than the ones before starts everything anew.
  void Add(std::span<const float> dbfs, double dtSeconds);

  // Empty while averaging is off or before the first frame.
  std::span<const float> Average() const;
  // Empty before the first frame.
  std::span<const float> Max() const { return max_; }
  // Frames in the average since it started.
  long long AveragedFrames() const { return averaged_; }

 private:
  Averaging averaging_ = Averaging::kOff;
  std::vector<double> power_;   // the average, as power
  std::vector<float> average_;  // and in dBFS
  std::vector<float> max_;
  long long averaged_ = 0;
};

}  // namespace analysis
