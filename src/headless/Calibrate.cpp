/*
 * Runs the capture stream through the measuring loop, gathers its readings per interval, looks for
 * the tone in them and stores the given level minus the tone's dBFS under the device's name. The
 * device is chosen before the stream opens, and the stream is closed before the readings are
 * judged.
 */
#include "headless/Calibrate.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "audio/wave_audio.h"
#include "headless/StopSignals.h"
#include "measure/Calibration.h"
#include "measuring/Loop.h"
#include "measuring/Source.h"
#include "platform/Numbers.h"
#include "platform/Report.h"
#include "settings/Store.h"

namespace headless {
namespace {

using Clock = std::chrono::steady_clock;
namespace calibration = measure::calibration;
using calibration::kIntervalS;

// How long it waits for the sound before it gives up, in real time.
constexpr auto kPatience = std::chrono::seconds(15);

// The levels of every channel, per interval.
class Listener final : public measuring::Loop::Client {
 public:
  void BeforeRead(measuring::Loop& loop) override {
    // Counted from the listener's construction, after the stream has opened; on the steady clock,
    // a change of the system time does not alter the wait.
    if (Clock::now() - started_ > kPatience) {
      timedOut_ = true;
      loop.Stop();
    }
  }

  bool Interval(measuring::Loop&, double,
                std::optional<measuring::IntervalReadings>& interval) override {
    // An interval without readings is handed on as null, not skipped, so heard_ learns of it too.
    return heard_.TakeInterval(interval ? &interval->readings : nullptr);
  }

  bool TimedOut() const { return timedOut_; }
  const std::vector<measure::Readings>& Intervals() const { return heard_.Intervals(); }

 private:
  const Clock::time_point started_ = Clock::now();
  bool timedOut_ = false;
  calibration::Listener heard_;
};

// Today's date where the program runs, "2027-01-03".
std::string Today() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char day[16];
  strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

}  // namespace

int RunCalibrateCommand(const MeasureLine& line, const std::string& remembered) {
  const std::optional<double> level = numbers::FiniteNumber(line.calibrate);
  const double db = level.value_or(0);
  // An unreadable number is refused by !level, the 0 merely standing in for it; 20 and 180
  // themselves pass.
  if (!level || db < 20 || db > 180) {
    report::Line("--calibrate takes the calibrator's level in dB SPL, from 20 to 180, not '%s'",
                 report::Echo(line.calibrate, 120).c_str());
    return 2;
  }
  InstallStopSignals();
  if (!ChooseStartingCaptureDevice(line.deviceGiven, line.device, remembered)) return 2;
  // The key the calibration is stored under. RunMeasureCommand forms its lookup key the same way,
  // so a change to one alone would leave stored calibrations unfound. Empty means the default
  // input.
  const std::string device = line.deviceGiven ? line.device : remembered;
  std::string name = "the default input";
  if (!device.empty()) {
    name = "'";
    name += report::Echo(device);
    name += '\'';
  }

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
    // A stop stores nothing, even if enough had been heard.
    if (g_stopRequested.load()) {
      CloseAllWaveDevices();
      return 1;
    }
    // After a timeout this judges whatever intervals came, and its error is the one reported.
    const std::optional<calibration::Tone> tone =
        calibration::FindTone(listener.Intervals(), error);
    if (!tone) {
      report::Line("cannot calibrate %s: %s", name.c_str(), error.c_str());
    } else {
      // With a 94 dB SPL calibrator read at -26 dBFS, full scale is 94 - (-26) = 120 dB SPL.
      const settings::Calibration calibration{db - tone->dbfs, Today()};
      std::string saveError;
      if (!settings::StoreCalibration(device, calibration, saveError)) {
        report::Line("%s", saveError.c_str());
      } else {
        std::printf(
            "%s: a full-scale sine reads %.2f dB SPL (the %.1f Hz tone at %.2f dBFS taken as "
            "%.1f dB SPL), kept on %s\n",
            name.c_str(), calibration.fullScaleDbSpl, tone->hz, tone->dbfs, db,
            calibration.day.c_str());
        // The calibration is already stored here; status 1 then means just that the result line
        // could not be written.
        status = std::fflush(stdout) == 0 ? 0 : 1;
      }
    }
  }
  CloseAllWaveDevices();
  return status;
}

}  // namespace headless
