#include "measure/Calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace measure::calibration {

std::optional<Tone> FindTone(const std::vector<measure::Readings>& intervals, std::string& error) {
  if (intervals.size() < static_cast<std::size_t>(kMeasuredIntervals)) {
    error = "no sound came from the input";
    return std::nullopt;
  }
  const std::size_t channels = intervals.front().channels.size();
  std::size_t loudest = 0;
  double loudestDb = -1e9;
  for (std::size_t c = 0; c < channels; ++c) {
    const std::optional<double> db = intervals.back().channels[c].rmsDbfs;
    if (db && *db > loudestDb) {
      loudestDb = *db;
      loudest = c;
    }
  }
  if (loudestDb < kQuietestDbfs) {
    error = "the input is silent: no calibrator tone";
    return std::nullopt;
  }
  double lowest = 1e9, highest = -1e9, sumPower = 0, sumHz = 0;
  for (const measure::Readings& r : intervals) {
    const measure::ChannelReadings& c = r.channels.at(loudest);
    if (c.clippedSamples > 0 || (c.peakDbfs && *c.peakDbfs > -0.1)) {
      error = "the input clips: turn its gain down and calibrate again";
      return std::nullopt;
    }
    if (!c.rmsDbfs || !c.f0Hz || !c.f0Dbfs || *c.rmsDbfs - *c.f0Dbfs > kToneShareDb) {
      error = "the sound is not a steady tone";
      return std::nullopt;
    }
    lowest = std::min(lowest, *c.rmsDbfs);
    highest = std::max(highest, *c.rmsDbfs);
    sumPower += std::pow(10.0, *c.rmsDbfs / 10);
    sumHz += *c.f0Hz;
  }
  if (highest - lowest > kSteadyDb) {
    char text[160];
    std::snprintf(text, sizeof text, "the tone is not steady: its level varies by %.2f dB",
                  highest - lowest);
    error = text;
    return std::nullopt;
  }
  const double n = static_cast<double>(intervals.size());
  return Tone{sumHz / n, 10 * std::log10(sumPower / n)};
}

}  // namespace measure::calibration
