/*
 * Runs one measuring session from the command line. Option values are checked first, then a
 * capture device is chosen and a loop hands its intervals to a client that writes them to standard
 * output as JSON or CSV lines. A stop signal reaches the loop through one shared atomic flag. The
 * status is 2 for a refused option or device and 1 for a source that does not open or a loop that
 * ends other than done. The wave devices are closed only after Measure has returned, when its loop
 * and source are already destroyed.
 */
#include "cli/MeasureCommand.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/wave_audio.h"
#include "measuring/Loop.h"
#include "measuring/Record.h"
#include "measuring/Source.h"
#include "platform/Report.h"

namespace cli {
namespace {

using measuring::IntervalReadings;
using measuring::Loop;
using measuring::Readers;
using measuring::StreamSource;

std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
  // The flag publishes no other data, so relaxed order is enough.
  g_stop.store(true, std::memory_order_relaxed);
}

// SIGINT and SIGTERM end measuring after the record being written; a closed pipe is a failed
// write instead of a signal.
void InstallSignals() {
  // The braces also clear sa_flags: without SA_RESTART, a blocking system call cut short by the
  // signal can return EINTR instead of resuming.
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void SayError(const QString& line) {
  report::Line("%s", line.toLocal8Bit().constData());
}

// A number the whole text of which is a finite number.
std::optional<double> Number(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The three-argument arg() replaces the markers in one pass, so a value that itself contains "%1"
// is quoted as typed.
QString Bad(const QString& option, const QString& takes, const QString& value) {
  return QStringLiteral("--%1 takes %2, not '%3'").arg(option, takes, value);
}

// Writes the bytes to standard output and flushes them; false once standard output is closed.
bool Write(const QByteArray& bytes) {
  if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) !=
      static_cast<std::size_t>(bytes.size()))
    return false;
  // fwrite may only fill the buffer, so a closed pipe can first show here.
  return std::fflush(stdout) == 0;
}

// The records of each interval, one per channel, to standard output.
class Records final : public Loop::Client {
 public:
  explicit Records(const measuring::Options& options) : options_(options) {}

  bool Interval(Loop& loop, double, std::optional<IntervalReadings>& interval) override {
    if (!interval) return true;  // no frame completed in it
    const Readers& readers = *loop.readers();
    QByteArray lines;
    for (std::size_t c = 0; c < interval->readings.channels.size(); ++c) {
      // A channel without a spectrum of its own gets a null pointer instead of an index past the
      // end.
      const measure::Spectrum* spectrum =
          options_.spectrum && c < interval->spectra.size() ? &interval->spectra[c] : nullptr;
      lines += options_.csv
                   ? measure::RecordCsvLine(interval->readings, c, readers.source(), spectrum)
                   : measure::RecordJsonLine(interval->readings, c, readers.source(), spectrum);
    }
    return Write(lines);
  }

 private:
  // Held by reference, so the options must outlive this object.
  const measuring::Options& options_;
};

int Measure(const measuring::Options& options) {
  StreamSource source;
  std::string error;
  if (!source.Open(error)) {
    SayError(
        QStringLiteral("cannot measure the sound input: %1").arg(QString::fromStdString(error)));
    return 1;
  }
  // Written only once the source is open, so a failed open leaves no header behind. A reader that
  // is already gone counts as a normal end.
  if (options.csv && !Write(measure::RecordCsvHeader(options.spectrum))) return 0;
  Loop loop(source, options);
  Records records(options);
  return loop.Run(records, &g_stop) == Loop::End::kDone ? 0 : 1;
}

}  // namespace

// QMap iterates in key order, so of several bad values the first by name is reported: a4 before
// format. Unknown names are passed over.
std::optional<measuring::Options> ReadMeasureOptions(const QMap<QString, QString>& values,
                                                     QString& error) {
  measuring::Options o;
  o.intervalS = 1;
  for (auto it = values.begin(); it != values.end(); ++it) {
    const QString& name = it.key();
    const QString& value = it.value();
    if (name == QLatin1String("interval")) {
      const std::optional<double> s = Number(value);
      if (!s || *s < measuring::kShortestIntervalS) {
        error = Bad(name, QStringLiteral("a number of seconds, at least 0.05"), value);
        return std::nullopt;
      }
      o.intervalS = *s;
    } else if (name == QLatin1String("duration")) {
      const std::optional<double> s = Number(value);
      if (!s || *s <= 0) {
        error = Bad(name, QStringLiteral("a number of seconds above 0"), value);
        return std::nullopt;
      }
      o.durationS = *s;
    } else if (name == QLatin1String("format")) {
      if (value != QLatin1String("json") && value != QLatin1String("csv")) {
        error = Bad(name, QStringLiteral("json or csv"), value);
        return std::nullopt;
      }
      o.csv = value == QLatin1String("csv");
    } else if (name == QLatin1String("fft")) {
      bool ok = false;
      const int n = value.toInt(&ok);
      // n & (n - 1) clears the lowest set bit: 4096 leaves 0 and passes, 3000 leaves 2992 and is
      // refused.
      if (!ok || n < 1024 || n > 32768 || (n & (n - 1)) != 0) {
        error = Bad(name, QStringLiteral("a power of two from 1024 to 32768"), value);
        return std::nullopt;
      }
      o.fftSize = n;
    } else if (name == QLatin1String("window")) {
      const std::optional<measure::Window> w = measure::WindowFromName(value.toStdString());
      if (!w) {
        error = Bad(name, QStringLiteral("hann, flattop or blackman-harris"), value);
        return std::nullopt;
      }
      o.window = *w;
    } else if (name == QLatin1String("a4")) {
      const std::optional<double> hz = Number(value);
      if (!hz || *hz < 400 || *hz > 480) {
        error = Bad(name, QStringLiteral("a frequency from 400 to 480 Hz"), value);
        return std::nullopt;
      }
      o.a4Hz = *hz;
    } else if (name == QLatin1String("spectrum")) {
      // Presence alone turns it on; the value is not read.
      o.spectrum = true;
    }
  }
  return o;
}

int RunMeasureCommand(const cli::Options& options, const QString& remembered) {
  QString error;
  const std::optional<measuring::Options> measureOptions =
      ReadMeasureOptions(options.measure, error);
  if (!measureOptions) {
    SayError(error);
    return 2;
  }
  // Installed before the device is chosen, so a stop request during that step is remembered in the
  // flag.
  InstallSignals();
  if (!ChooseStartingCaptureDevice(options, remembered)) return 2;
  const int status = Measure(*measureOptions);
  CloseAllWaveDevices();
  return status;
}

}  // namespace cli
