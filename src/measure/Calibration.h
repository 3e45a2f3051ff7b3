// A sound level calibrator's tone, found in the engine's readings of consecutive intervals: the
// checks that `vokamir --calibrate` and the analysis window's calibration both make, and the
// listening that gathers those intervals (from the measuring loop's intervals, or from the
// latest readings of the frames a live view gets). Plain C++; used from one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/Measure.h"

namespace measure::calibration {

// The tone is measured in half seconds, after a second for it (and the input) to settle.
constexpr double kIntervalS = 0.5;
constexpr int kSettleIntervals = 2;
constexpr int kMeasuredIntervals = 6;
// How steady a calibrator's tone is (class 1 calibrators hold ±0.2 dB), and how much of the
// power lies in the tone (the rest: noise, hum, distortion).
constexpr double kSteadyDb = 0.5;
constexpr double kToneShareDb = 1.0;
// Below this there is no calibrator on the input.
constexpr double kQuietestDbfs = -80;

struct Tone {
  double hz = 0;
  double dbfs = 0;  // its RMS level, AES17
};

// The calibrator's tone from the intervals measured: the loudest channel's, when it is steady,
// tonal and not clipped; else nothing and the reason in `error`.
std::optional<Tone> FindTone(const std::vector<measure::Readings>& intervals, std::string& error);

// What a calibration has heard: the kMeasuredIntervals intervals after the kSettleIntervals it
// lets go by.
class Listener {
 public:
  // The readings of the next interval of kIntervalS (null: no analysis frame completed in it, so
  // it counts as settling but is not measured). False once enough have been taken.
  bool TakeInterval(const measure::Readings* readings);
  // The engine's latest readings at a frame (ten times a second, live), stamped with the end of
  // their audio: the frames of each kIntervalS of audio, counted from the first frame's, make one
  // interval, taken once a frame beyond it comes. In it, each channel's RMS and fundamental level
  // are the power mean of its frames', its fundamental the mean, its peak the highest, its
  // clipped samples those counted since the interval before (the engine's counts are totals); a
  // reading that one of its frames lacks is absent. False once enough have been taken.
  bool TakeFrame(const measure::Readings& readings);

  bool Done() const { return intervals_.size() >= static_cast<std::size_t>(kMeasuredIntervals); }
  // Intervals gone by so far, settling ones included.
  int Heard() const { return heard_; }
  const std::vector<measure::Readings>& Intervals() const { return intervals_; }

 private:
  struct Sum {
    int frames = 0;
    bool rms = true, f0 = true, peak = true;
    double rmsPower = 0, f0Power = 0, hz = 0, peakDbfs = -1e300;
    std::uint64_t clipped = 0;
  };
  void CloseInterval();

  int heard_ = 0;
  std::vector<measure::Readings> intervals_;
  // The interval the frames are going into.
  bool started_ = false;
  double startS_ = 0;  // the first frame's time
  int index_ = 0;      // of the interval open, from startS_
  double timeS_ = 0;   // its last frame's
  std::vector<Sum> sums_;
  std::vector<std::uint64_t> clippedSoFar_;  // the engine's counts at the last frame, per channel
};

}  // namespace measure::calibration
