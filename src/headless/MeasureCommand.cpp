#include "headless/MeasureCommand.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/wave_audio.h"
#include "headless/StopSignals.h"
#include "measuring/FileSource.h"
#include "measuring/Loop.h"
#include "measuring/Record.h"
#include "measuring/Source.h"
#include "platform/Numbers.h"
#include "platform/Report.h"
#include "settings/Store.h"
#include "station/Metrics.h"

namespace headless {
namespace {

using measuring::IntervalReadings;
using measuring::Loop;
using measuring::Readers;
using measuring::StreamSource;

void SayError(const std::string& line) {
  report::Line("%s", line.c_str());
}

// The value as given, echoed: control characters escaped, cut with "…" past kEchoBytes, so the
// quote after it always ends the line.
std::string Bad(const std::string& option, const std::string& takes, const std::string& value) {
  return "--" + option + " takes " + takes + ", not '" + report::Echo(value) + "'";
}

// A write to standard output failed for another reason than a closed pipe (a full disk, an I/O
// error): said once, and the run ends with status 1.
bool g_writeFailed = false;

// Writes the bytes to standard output and flushes them; false once they cannot be written. A
// closed pipe (EPIPE), or a standard output that was closed at the start (main() holds its place
// with /dev/null open for reading only: EBADF), ends measuring quietly; any other failure is one
// line with its reason.
bool Write(const std::string& bytes) {
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                       std::fflush(stdout) == 0;
  if (written) return true;
  const int error = errno;
  if (error != EPIPE && error != EBADF && !g_writeFailed) {
    g_writeFailed = true;
    report::Line("cannot write the records: %s",
                 error != 0 ? std::strerror(error) : "standard output failed");
  }
  return false;
}

// The records of each interval, one per channel, to standard output; for a recording, with its
// path, and a progress line on standard error when that is a terminal.
class Records final : public Loop::Client {
 public:
  explicit Records(const measuring::Options& options) : options_(options) {}

  // The recording measured from now on (nothing: the live input).
  void SetFile(std::optional<std::string> file, const measuring::FileSource* source) {
    file_ = std::move(file);
    fileSource_ = source;
    intervals_ = 0;
    started_ = std::chrono::steady_clock::now();
    shown_ = {};
  }
  // The metrics endpoint each interval goes to as well, and the stream whose gaps it counts.
  void SetMetrics(station::MetricsServer* metrics, const measuring::StreamSource* source) {
    metrics_ = metrics;
    stream_ = source;
  }
  // Whether standard output was closed: nothing more is to be measured.
  bool Closed() const { return closed_; }
  // The intervals recorded since SetFile.
  long long Intervals() const { return intervals_; }

  bool Pushed(Loop& loop, int) override {
    if (progress_ && fileSource_ != nullptr) ShowProgress(loop);
    return true;
  }

  bool Interval(Loop& loop, double, std::optional<IntervalReadings>& interval) override {
    if (!interval) return true;  // no frame completed in it
    const measure::RecordSource& source = loop.readers()->source();
    if (metrics_ != nullptr) {
      std::vector<station::ChannelMetrics> channels(interval->readings.channels.size());
      for (std::size_t c = 0; c < channels.size(); ++c) {
        channels[c].gauges =
            measure::RecordNumbers(interval->readings, c, source, interval->Extras(c));
        channels[c].clippedSamples = interval->readings.channels[c].clippedSamples;
      }
      metrics_->Publish(std::move(channels), stream_ != nullptr ? stream_->Gaps() : 0);
    }
    if (options_.quiet) return true;
    std::string lines;
    for (std::size_t c = 0; c < interval->readings.channels.size(); ++c) {
      const measure::Spectrum* spectrum =
          options_.spectrum && c < interval->spectra.size() ? &interval->spectra[c] : nullptr;
      measure::RecordExtras extras = interval->Extras(c);
      if (file_) extras.file = &*file_;
      lines += options_.csv
                   ? measure::RecordCsvLine(interval->readings, c, source, spectrum, extras)
                   : measure::RecordJsonLine(interval->readings, c, source, spectrum, extras);
    }
    if (!Write(lines)) closed_ = true;
    ++intervals_;
    return !closed_;
  }

  bool Unmeasured(Loop&, const std::string& error) override {
    if (file_) {
      report::Line("cannot measure %s: %s", report::Echo(*file_).c_str(), error.c_str());
    } else {
      report::Line("%s", error.c_str());
    }
    return false;
  }

  // Clears the progress line.
  void EndProgress() {
    if (progress_ && shown_ != std::chrono::steady_clock::time_point{}) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    }
    shown_ = {};
  }

 private:
  // Redrawn in place at most a few times a second: the file, how far, how fast.
  void ShowProgress(Loop& loop) {
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ < std::chrono::milliseconds(250)) return;
    if (shown_ == std::chrono::steady_clock::time_point{} &&
        now - started_ < std::chrono::milliseconds(250)) {
      return;  // a short file ends before a line is worth drawing
    }
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double speed = elapsed > 0 ? loop.AudioSeconds() / elapsed : 0;
    std::string where = report::Echo(*file_, 60);
    if (const std::optional<std::int64_t> frames = fileSource_->Frames(); frames && *frames > 0) {
      const double percent =
          100.0 * static_cast<double>(fileSource_->FramesRead()) / static_cast<double>(*frames);
      std::fprintf(stderr, "\r\033[Kvokamir: %s %3.0f %%, %.0fx real time", where.c_str(), percent,
                   speed);
    } else {
      std::fprintf(stderr, "\r\033[Kvokamir: %s %.0f s, %.0fx real time", where.c_str(),
                   loop.AudioSeconds(), speed);
    }
    std::fflush(stderr);
  }

  const measuring::Options& options_;
  const bool progress_ = isatty(STDERR_FILENO) == 1;
  std::optional<std::string> file_;
  const measuring::FileSource* fileSource_ = nullptr;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point shown_;
  bool closed_ = false;
  long long intervals_ = 0;
  station::MetricsServer* metrics_ = nullptr;
  const measuring::StreamSource* stream_ = nullptr;
};

// A measuring microphone's response file, named in its error as messages echo outside text.
std::shared_ptr<const measure::MicResponse> ReadMicResponse(const std::string& path,
                                                            std::string& error) {
  std::optional<measure::MicResponse> response =
      measure::MicResponse::ReadFile(path, error, report::Echo(path));
  if (!response) return nullptr;
  return std::make_shared<const measure::MicResponse>(std::move(*response));
}

// What the records hold, for the CSV header.
measure::RecordShape Shape(const measuring::Options& options, bool files) {
  measure::RecordShape shape;
  shape.spectrum = options.spectrum;
  shape.file = files;
  shape.meter = true;
  shape.loudness = true;
  shape.bands = options.bands != 0;
  return shape;
}

int MeasureInput(const measuring::Options& options, const std::string& device) {
  std::unique_ptr<station::MetricsServer> metrics;
  if (!options.serve.empty()) {
    std::string error;
    const std::optional<station::ListenAddress> address =
        station::ParseListenAddress(options.serve, error);
    if (address)
      metrics = station::MetricsServer::Start(*address, device, options.intervalS, error);
    if (!metrics) {
      report::Line("cannot serve the metrics on %s: %s", report::Echo(options.serve).c_str(),
                   error.c_str());
      return 1;
    }
    if (!address->loopback) {
      report::Line("serving the metrics on %s:%d, open to other machines", address->host.c_str(),
                   metrics->Port());
    }
  }
  StreamSource source;
  std::string error;
  if (!source.Open(error)) {
    SayError("cannot measure the sound input: " + error);
    return 1;
  }
  if (options.csv && !options.quiet && !Write(measure::RecordCsvHeader(Shape(options, false))))
    return 0;
  Loop loop(source, options);
  Records records(options);
  records.SetMetrics(metrics.get(), &source);
  return loop.Run(records, &g_stopRequested) == Loop::End::kDone ? 0 : 1;
}

// Each recording on its own, in the order given. One that cannot be read (or not whole) is one
// line; the next is measured all the same.
int MeasureFiles(measuring::Options options, const std::vector<std::string>& files) {
  options.exactLoudness = true;
  options.parallel = true;
  if (options.csv && !Write(measure::RecordCsvHeader(Shape(options, true)))) return 0;
  Records records(options);
  bool whole = true;
  for (const std::string& path : files) {
    if (g_stopRequested.load(std::memory_order_relaxed) || records.Closed()) break;
    measuring::FileSource source;
    std::string error;
    if (!source.Open(path, error)) {
      report::Line("cannot measure %s: %s", report::Echo(path).c_str(), error.c_str());
      whole = false;
      continue;
    }
    records.SetFile(path, &source);
    Loop loop(source, options);
    const Loop::End end = loop.Run(records, &g_stopRequested);
    records.EndProgress();
    if (end == Loop::End::kUnmeasured) {
      whole = false;
    } else if (end == Loop::End::kFailed) {
      report::Line("%s was measured only in part: %s", report::Echo(path).c_str(),
                   source.Problem().c_str());
      whole = false;
    } else if (records.Intervals() == 0 && !records.Closed() && !g_stopRequested.load()) {
      report::Line(
          "%s gave no readings: its %.3f s of audio are shorter than one analysis frame "
          "(%d samples)",
          report::Echo(path).c_str(), loop.AudioSeconds(), options.fftSize);
    }
  }
  return whole ? 0 : 1;
}

}  // namespace

std::optional<measuring::Options> ReadMeasureOptions(
    const std::map<std::string, std::string>& values, std::string& error) {
  measuring::Options o;
  o.intervalS = 1;
  for (const auto& [name, value] : values) {
    if (name == "interval") {
      const std::optional<double> s = numbers::FiniteNumber(value);
      if (!s || *s < measuring::kShortestIntervalS || *s > measuring::kLongestS) {
        error = Bad(name, "a number of seconds from 0.05 to 31536000 (a year)", value);
        return std::nullopt;
      }
      o.intervalS = *s;
    } else if (name == "duration") {
      const std::optional<double> s = numbers::FiniteNumber(value);
      if (!s || *s <= 0 || *s > measuring::kLongestS) {
        error = Bad(name, "a number of seconds above 0, at most 31536000 (a year)", value);
        return std::nullopt;
      }
      o.durationS = *s;
    } else if (name == "format") {
      if (value != "json" && value != "csv") {
        error = Bad(name, "json or csv", value);
        return std::nullopt;
      }
      o.csv = value == "csv";
    } else if (name == "fft") {
      const std::optional<int> fft = numbers::Integer(value);
      const int n = fft.value_or(0);
      if (!fft || n < 1024 || n > 32768 || (n & (n - 1)) != 0) {
        error = Bad(name, "a power of two from 1024 to 32768", value);
        return std::nullopt;
      }
      o.fftSize = n;
    } else if (name == "window") {
      const std::optional<measure::Window> w = measure::WindowFromName(value);
      if (!w) {
        error = Bad(name, "hann, flattop or blackman-harris", value);
        return std::nullopt;
      }
      o.window = *w;
    } else if (name == "a4") {
      const std::optional<double> hz = numbers::FiniteNumber(value);
      if (!hz || *hz < 400 || *hz > 480) {
        error = Bad(name, "a frequency from 400 to 480 Hz", value);
        return std::nullopt;
      }
      o.a4Hz = *hz;
    } else if (name == "spectrum") {
      o.spectrum = true;
    } else if (name == "spl-ref") {
      const std::optional<double> db = numbers::FiniteNumber(value);
      if (!db || *db < 0 || *db > 250) {
        error = Bad(name, "the dB SPL a full-scale sine reads, 0 to 250", value);
        return std::nullopt;
      }
      o.fullScaleDbSpl = *db;
    } else if (name == "mic-cal") {
      std::string problem;
      o.micResponse = ReadMicResponse(value, problem);
      if (!o.micResponse) {
        error = "--mic-cal: " + problem;
        return std::nullopt;
      }
    } else if (name == "bands") {
      if (value != "1" && value != "3") {
        error = Bad(name, "1 (octaves) or 3 (third octaves)", value);
        return std::nullopt;
      }
      o.bands = value[0] - '0';
    } else if (name == "serve") {
      std::string problem;
      if (!station::ParseListenAddress(value, problem)) {
        error = Bad(name, problem, value);
        return std::nullopt;
      }
      o.serve = value;
    } else if (name == "quiet") {
      o.quiet = true;
    } else if (name == "band-weighting") {
      if (value != "A" && value != "C" && value != "Z") {
        error = Bad(name, "A, C or Z", value);
        return std::nullopt;
      }
      o.bandWeighting = value[0];
    }
  }
  return o;
}

int RunMeasureCommand(const MeasureLine& line, const std::string& remembered) {
  std::string error;
  const std::optional<measuring::Options> measureOptions = ReadMeasureOptions(line.measure, error);
  if (!measureOptions) {
    SayError(error);
    return 2;
  }
  InstallStopSignals();
  if (!line.files.empty() && !measureOptions->serve.empty()) {
    SayError("--serve serves the live input's readings; not with files");
    return 2;
  }
  if (!line.files.empty()) {
    const int status = MeasureFiles(*measureOptions, line.files);
    return g_writeFailed ? 1 : status;
  }
  if (!ChooseStartingCaptureDevice(line.deviceGiven, line.device, remembered)) return 2;
  measuring::Options live = *measureOptions;
  const std::string device = line.deviceGiven ? line.device : remembered;
  // The device's calibration, unless --spl-ref gives one for this run.
  if (!live.fullScaleDbSpl) {
    if (const std::optional<settings::Calibration> c = settings::StoredCalibration(device))
      live.fullScaleDbSpl = c->fullScaleDbSpl;
  }
  const int status = MeasureInput(live, device.empty() ? std::string("default") : device);
  CloseAllWaveDevices();
  return g_writeFailed ? 1 : status;
}

}  // namespace headless
