/*
 * Turns a stream of engine readings into one calibrator tone, its frequency and level. TakeFrame
 * sums frames until one falls in a later interval, then CloseInterval averages the sums and hands
 * the result to TakeInterval, which drops the settling intervals and stores the rest. FindTone
 * judges such a list as a whole: one bad interval on the loudest channel rejects it, with the
 * reason in `error`.
 */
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
  // Stays this low when no channel has a level in the last interval, so the silence check below
  // covers that case too.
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
    // A peak above -0.1 dBFS, about 0.989 of full scale, is refused even if no clipped sample was
    // counted.
    if (c.clippedSamples > 0 || (c.peakDbfs && *c.peakDbfs > -0.1)) {
      error = "the input clips: turn its gain down and calibrate again";
      return std::nullopt;
    }
    // The gap between the whole level and the fundamental's shows what else is in the sound: a
    // fundamental with half the power lies 3 dB below.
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

bool Listener::TakeInterval(const measure::Readings* readings) {
  if (Done()) return false;
  // A null interval advances heard_ but stores nothing, so the list can end up shorter than
  // FindTone requires.
  if (++heard_ > kSettleIntervals && readings != nullptr) intervals_.push_back(*readings);
  return !Done();
}

bool Listener::TakeFrame(const measure::Readings& readings) {
  if (Done()) return false;
  if (!started_) {
    started_ = true;
    startS_ = readings.timeS;
    // What the engine counted before the calibration started is none of its business.
    clippedSoFar_.clear();
    for (const measure::ChannelReadings& r : readings.channels)
      clippedSoFar_.push_back(r.clippedSamples);
  }
  // The 1e-9 keeps a frame that lies on a boundary from rounding down into the interval before.
  const int index = static_cast<int>(std::floor((readings.timeS - startS_) / kIntervalS + 1e-9));
  if (index > index_) {
    CloseInterval();
    // Intervals with no frame at all (frames the view did not get) count as heard.
    for (int i = index_ + 1; i < index && !Done(); ++i) TakeInterval(nullptr);
    index_ = index;
    if (Done()) return false;
  }
  const std::size_t channels = readings.channels.size();
  if (sums_.size() != channels) sums_.assign(channels, Sum{});
  clippedSoFar_.resize(channels, 0);
  for (std::size_t c = 0; c < channels; ++c) {
    const measure::ChannelReadings& r = readings.channels[c];
    Sum& sum = sums_[c];
    ++sum.frames;
    // One frame without a level leaves the whole interval without one.
    sum.rms = sum.rms && r.rmsDbfs.has_value();
    // Power is averaged, not decibels: frames at -20 and -10 dB give 0.055, or -12.6 dB.
    if (r.rmsDbfs) sum.rmsPower += std::pow(10.0, *r.rmsDbfs / 10);
    sum.f0 = sum.f0 && r.f0Hz.has_value() && r.f0Dbfs.has_value();
    if (r.f0Hz && r.f0Dbfs) {
      sum.f0Power += std::pow(10.0, *r.f0Dbfs / 10);
      sum.hz += *r.f0Hz;
    }
    sum.peak = sum.peak && r.peakDbfs.has_value();
    if (r.peakDbfs) sum.peakDbfs = std::max(sum.peakDbfs, *r.peakDbfs);
    // A count below the last one: the engine's counts started again, from 0.
    const std::uint64_t before = r.clippedSamples < clippedSoFar_[c] ? 0 : clippedSoFar_[c];
    sum.clipped += r.clippedSamples - before;
    clippedSoFar_[c] = r.clippedSamples;
  }
  timeS_ = readings.timeS;
  return true;
}

void Listener::CloseInterval() {
  if (sums_.empty() || sums_.front().frames == 0) {
    TakeInterval(nullptr);
    return;
  }
  measure::Readings interval;
  interval.timeS = timeS_;
  for (std::size_t c = 0; c < sums_.size(); ++c) {
    Sum& sum = sums_[c];
    const double n = sum.frames;
    measure::ChannelReadings r;
    if (sum.rms) r.rmsDbfs = 10 * std::log10(sum.rmsPower / n);
    if (sum.f0) {
      r.f0Dbfs = 10 * std::log10(sum.f0Power / n);
      r.f0Hz = sum.hz / n;
    }
    if (sum.peak) r.peakDbfs = sum.peakDbfs;
    r.clippedSamples = sum.clipped;
    interval.channels.push_back(r);
    sum = Sum{};
  }
  TakeInterval(&interval);
}

}  // namespace measure::calibration
