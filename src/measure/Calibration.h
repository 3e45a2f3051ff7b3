// A sound level calibrator's tone, found in the engine's readings of consecutive intervals: the
// checks that `vokamir --calibrate` and the analysis window's calibration both make. Plain C++.
#pragma once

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

}  // namespace measure::calibration
