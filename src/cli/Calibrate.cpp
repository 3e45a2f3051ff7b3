/*
 * Finds which sound pressure level a full-scale sine has on an input, from one calibrator tone of
 * known level. RunCalibrateCommand checks the level and the device, then runs a measuring loop in
 * which Listener gathers readings per interval. FindTone reduces those readings to one mean
 * frequency and level, or to a reason for refusing them. The difference between the given and the
 * measured level is stored under the device's name. Nothing is stored unless the tone passes all
 * of FindTone's checks.
 */
#include "cli/Calibrate.h"

#include <QDate>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "audio/wave_audio.h"
#include "cli/StopSignals.h"
#include "measuring/Loop.h"
#include "measuring/Source.h"
#include "platform/Report.h"
#include "settings/Settings.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// The tone is measured in half seconds, after a second for it (and the input) to settle.
constexpr double kIntervalS = 0.5;
constexpr int kSettleIntervals = 2;
// Six half seconds make three seconds of tone. Listener stops at this count and FindTone refuses
// fewer, so both must use the same constant.
constexpr int kMeasuredIntervals = 6;
// How steady a calibrator's tone is (class 1 calibrators hold ±0.2 dB), and how much of the
// power lies in the tone (the rest: noise, hum, distortion).
constexpr double kSteadyDb = 0.5;
// A tone 1 dB below the total still holds 10^(-0.1), about 79 %, of the power.
constexpr double kToneShareDb = 1.0;
// Below this there is no calibrator on the input.
constexpr double kQuietestDbfs = -80;
// How long it waits for the sound before it gives up, in real time.
constexpr auto kPatience = std::chrono::seconds(15);

// The levels of every channel, per interval.
class Listener final : public measuring::Loop::Client {
 public:
  // The limit covers the whole run, not one silent stretch: eight intervals, four seconds of
  // sound, must fit into it.
  void BeforeRead(measuring::Loop& loop) override {
    if (Clock::now() - started_ > kPatience) {
      timedOut_ = true;
      loop.Stop();
    }
  }

  bool Interval(measuring::Loop&, double,
                std::optional<measuring::IntervalReadings>& interval) override {
    // Intervals without readings count as settling time too; the third call is the first that can
    // be kept.
    if (++seen_ <= kSettleIntervals) return true;
    // Past the settling, an interval without readings is passed over and does not count towards
    // the six, so listening goes on longer.
    if (!interval) return true;
    intervals_.push_back(interval->readings);
    return intervals_.size() < static_cast<std::size_t>(kMeasuredIntervals);
  }

  bool TimedOut() const { return timedOut_; }
  const std::vector<measure::Readings>& Intervals() const { return intervals_; }

 private:
  // Set when the Listener is made, after the source was opened, so a slow opening does not use up
  // the patience.
  const Clock::time_point started_ = Clock::now();
  int seen_ = 0;
  bool timedOut_ = false;
  std::vector<measure::Readings> intervals_;
};

struct Tone {
  double hz = 0;
  double dbfs = 0;  // its RMS level, AES17
};

// The calibrator's tone from the intervals measured: the loudest channel's, when it is steady,
// tonal and not clipped; else nothing and the reason in `error`.
std::optional<Tone> FindTone(const std::vector<measure::Readings>& intervals, std::string& error) {
  if (intervals.size() < static_cast<std::size_t>(kMeasuredIntervals)) {
    error = "no sound came from the input";
    return std::nullopt;
  }
  const std::size_t channels = intervals.front().channels.size();
  std::size_t loudest = 0;
  // Stands for "no level": with no channels, or none that has a level, it stays below
  // kQuietestDbfs and the input is called silent.
  double loudestDb = -1e9;
  for (std::size_t c = 0; c < channels; ++c) {
    // The last interval alone decides the channel. Of equally loud channels the first wins.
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
    // Tested before the tone's share, because clipping adds harmonics and would otherwise be
    // reported as a poor tone.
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
    // Powers are averaged, not decibels: three intervals at -20.0 and three at -20.4 dBFS give
    // about -20.195, not -20.2.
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

}  // namespace

int RunCalibrateCommand(const Options& options, const QString& remembered) {
  bool ok = false;
  const double db = options.calibrate.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(db) || db < 20 || db > 180) {
    report::Line("--calibrate takes the calibrator's level in dB SPL, from 20 to 180, not '%s'",
                 report::Echo(options.calibrate.toStdString(), 120).c_str());
    return 2;
  }
  InstallStopSignals();
  if (!ChooseStartingCaptureDevice(options, remembered)) return 2;
  // Must follow the same choice as ChooseStartingCaptureDevice, since the calibration is kept
  // under this name. A device given as empty means the default input and does not fall back on the
  // remembered one.
  const QString device = options.deviceGiven ? options.device : remembered;
  std::string name = "the default input";
  if (!device.isEmpty()) {
    name = "'";
    name += report::Echo(device.toStdString());
    name += '\'';
  }

  // Failures below leave this at 1; it becomes 0 once the calibration is stored and the result
  // line is written.
  int status = 1;
  {
    measuring::StreamSource source;
    std::string error;
    if (!source.Open(error)) {
      report::Line("cannot calibrate the sound input: %s", error.c_str());
      CloseAllWaveDevices();
      return 1;
    }
    measuring::Options measureOptions;
    measureOptions.intervalS = kIntervalS;
    measuring::Loop loop(source, measureOptions);
    Listener listener;
    loop.Run(listener, &g_stopRequested);
    source.Close();
    // A stop request ends quietly: the intervals gathered so far are dropped and an earlier
    // calibration stays as it was.
    if (g_stopRequested.load()) {
      CloseAllWaveDevices();
      return 1;
    }
    const std::optional<Tone> tone = FindTone(listener.Intervals(), error);
    if (!tone) {
      report::Line("cannot calibrate %s: %s", name.c_str(), error.c_str());
    } else {
      // For 94 dB SPL measured at -20.5 dBFS this stores 94 - (-20.5) = 114.5 dB SPL for full
      // scale.
      const Calibration calibration{db - tone->dbfs, QDate::currentDate().toString(Qt::ISODate)};
      QString saveError;
      if (!StoreCalibration(device, calibration, saveError)) {
        report::Line("%s", saveError.toLocal8Bit().constData());
      } else {
        std::printf(
            "%s: a full-scale sine reads %.2f dB SPL (the %.1f Hz tone at %.2f dBFS taken as "
            "%.1f dB SPL), kept on %s\n",
            name.c_str(), calibration.fullScaleDbSpl, tone->hz, tone->dbfs, db,
            calibration.day.toLocal8Bit().constData());
        // Standard output is buffered, so a failed write may first show at the flush. The status
        // is then 1 although the calibration is already stored.
        status = std::fflush(stdout) == 0 ? 0 : 1;
      }
    }
  }
  CloseAllWaveDevices();
  return status;
}

}  // namespace cli
