#include "MeasureCommand.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/measure_stream.h"
#include "audio/wave_audio.h"
#include "measure/Record.h"
#include "platform/Report.h"

namespace measuring {
namespace {

using namespace std::chrono_literals;

// Waiting for audio. Each wakeup costs about as much as analysing a frame, so the program sleeps
// until the next record's audio is due, and no longer than a part of the ring (which holds more
// than a second): the frames that came meanwhile are analysed together. Once the record is due,
// it looks again every short while until the server has handed its audio over (50 ms a piece).
constexpr double kLongestWaitS = 0.25;
constexpr double kShortestWaitS = 0.01;
// Frames read at a time.
constexpr std::size_t kChunkFrames = 4096;
// The interval's end in frames is counted from seconds through a double: two of the longest
// spans at the largest rate stay far inside the integers a double holds exactly, so llround never
// leaves the 64-bit range (and the loop always moves on to the next record).
static_assert(2 * kLongestS * audio::MeasureStream::kLargestFullRate < 0x1p53);

std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
  g_stop.store(true, std::memory_order_relaxed);
}

// SIGINT and SIGTERM end measuring after the record being written; a closed pipe is a failed
// write instead of a signal.
void InstallSignals() {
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

// The value as given, echoed: control characters escaped, cut with "…" past kEchoBytes, so the
// quote after it always ends the line.
QString Bad(const QString& option, const QString& takes, const QString& value) {
  return QStringLiteral("--%1 takes %2, not '%3'")
      .arg(option, takes, QString::fromStdString(report::Echo(value.toStdString())));
}

// A write to standard output failed for another reason than a closed pipe (a full disk, an I/O
// error): said once, and the run ends with status 1.
bool g_writeFailed = false;

// Writes the bytes to standard output and flushes them; false once they cannot be written. A
// closed pipe (EPIPE), or a standard output that was closed at the start (main() holds its place
// with /dev/null open for reading only: EBADF), ends measuring quietly; any other failure is one
// line with its reason.
bool Write(const QByteArray& bytes) {
  errno = 0;
  const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()),
                                   stdout) == static_cast<std::size_t>(bytes.size()) &&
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

class Measuring {
 public:
  explicit Measuring(const MeasureOptions& options) : options_(options) {}

  int Run() {
    audio::MeasureStream stream;
    std::string error;
    if (!stream.Open(error)) {
      SayError(
          QStringLiteral("cannot measure the sound input: %1").arg(QString::fromStdString(error)));
      return 1;
    }
    if (options_.csv && !Write(measure::RecordCsvHeader(options_.spectrum))) return 0;
    std::vector<float> buffer(kChunkFrames * 2);
    while (!g_stop.load(std::memory_order_relaxed)) {
      const audio::MeasureStream::Chunk chunk = stream.Read(buffer.data(), kChunkFrames);
      if (chunk.formatChanged) {
        if (!Start(stream.Format())) return 1;
      } else if (chunk.gap && engine_) {
        engine_->Gap();
      }
      if (chunk.frames == 0) {
        if (!chunk.gap && !chunk.formatChanged) Wait();
        continue;
      }
      if (!engine_) continue;
      switch (Push(buffer.data(), chunk.frames)) {
        case Next::kGoOn:
          break;
        case Next::kEnd:
          return 0;
      }
    }
    return 0;
  }

 private:
  enum class Next { kGoOn, kEnd };

  // A new format: an engine for it. Its first interval ends where the current one would have.
  bool Start(const audio::StreamFormat& format) {
    measure::Settings settings;
    settings.rateHz = format.rate;
    settings.channels = format.channels;
    settings.fftSize = options_.fftSize;
    settings.window = options_.window;
    settings.a4Hz = options_.a4Hz;
    settings.clipLevel = 1.0f;
    if (const std::string problem = measure::Check(settings); !problem.empty()) {
      SayError(QStringLiteral("cannot measure %1 Hz, %2 channels: %3")
                   .arg(format.rate)
                   .arg(format.channels)
                   .arg(QString::fromStdString(problem)));
      return false;
    }
    engine_ = std::make_unique<measure::Engine>(settings);
    source_ = {settings.rateHz, settings.fftSize, settings.window};
    segmentStartS_ = audioS_;
    segmentFrames_ = 0;
    return true;
  }

  // Sleeps until the current interval's end is due (all of it recorded), within bounds.
  void Wait() const {
    double seconds = kShortestWaitS;  // the stream's start: its format is not known yet
    if (engine_) {
      const double endFrame = (IntervalEndS() - segmentStartS_) * source_.rateHz;
      seconds = (endFrame - static_cast<double>(segmentFrames_)) / source_.rateHz;
    }
    seconds = std::clamp(seconds, kShortestWaitS, kLongestWaitS);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

  // The end of the interval under way, in seconds of audio.
  double IntervalEndS() const {
    const double end = lastRecordS_ + options_.intervalS;
    return options_.durationS ? std::min(end, *options_.durationS) : end;
  }

  // Frames into the engine, a record at each interval's end.
  Next Push(const float* samples, std::size_t frames) {
    const std::size_t channels = engine_->settings().channels;
    while (frames > 0) {
      const auto endFrame = static_cast<std::int64_t>(
          std::llround((IntervalEndS() - segmentStartS_) * source_.rateHz));
      const std::int64_t left = std::max<std::int64_t>(endFrame - segmentFrames_, 0);
      const std::size_t n = std::min<std::size_t>(frames, static_cast<std::size_t>(left));
      engine_->Push(samples, n);
      samples += n * channels;
      frames -= n;
      segmentFrames_ += static_cast<std::int64_t>(n);
      audioS_ = segmentStartS_ + static_cast<double>(segmentFrames_) / source_.rateHz;
      if (segmentFrames_ < endFrame) continue;
      if (!Record(IntervalEndS())) return Next::kEnd;
      lastRecordS_ = IntervalEndS();
      if (options_.durationS && lastRecordS_ >= *options_.durationS - 1e-9) return Next::kEnd;
    }
    return Next::kGoOn;
  }

  // The interval's records, one per channel; false once standard output is closed.
  bool Record(double timeS) {
    std::vector<measure::Spectrum> spectra;
    std::optional<measure::Readings> readings =
        engine_->TakeInterval(options_.spectrum ? &spectra : nullptr);
    if (!readings) return true;  // no frame completed in it
    readings->timeS = timeS;
    QByteArray lines;
    for (std::size_t c = 0; c < readings->channels.size(); ++c) {
      const measure::Spectrum* spectrum =
          options_.spectrum && c < spectra.size() ? &spectra[c] : nullptr;
      lines += options_.csv ? measure::RecordCsvLine(*readings, c, source_, spectrum)
                            : measure::RecordJsonLine(*readings, c, source_, spectrum);
    }
    return Write(lines);
  }

  const MeasureOptions options_;
  std::unique_ptr<measure::Engine> engine_;
  measure::RecordSource source_;
  double audioS_ = 0;         // audio measured so far, in seconds
  double segmentStartS_ = 0;  // where the current format's audio started
  std::int64_t segmentFrames_ = 0;
  double lastRecordS_ = 0;
};

}  // namespace

std::optional<MeasureOptions> ReadMeasureOptions(const QMap<QString, QString>& values,
                                                 QString& error) {
  MeasureOptions o;
  for (auto it = values.begin(); it != values.end(); ++it) {
    const QString& name = it.key();
    const QString& value = it.value();
    if (name == QLatin1String("interval")) {
      const std::optional<double> s = Number(value);
      if (!s || *s < kShortestIntervalS || *s > kLongestS) {
        error =
            Bad(name, QStringLiteral("a number of seconds from 0.05 to 31536000 (a year)"), value);
        return std::nullopt;
      }
      o.intervalS = *s;
    } else if (name == QLatin1String("duration")) {
      const std::optional<double> s = Number(value);
      if (!s || *s <= 0 || *s > kLongestS) {
        error = Bad(name, QStringLiteral("a number of seconds above 0, at most 31536000 (a year)"),
                    value);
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
      o.spectrum = true;
    }
  }
  return o;
}

int RunMeasureCommand(const cli::Options& options, const QString& remembered) {
  QString error;
  const std::optional<MeasureOptions> measureOptions = ReadMeasureOptions(options.measure, error);
  if (!measureOptions) {
    SayError(error);
    return 2;
  }
  InstallSignals();
  if (!cli::ChooseStartingCaptureDevice(options, remembered)) return 2;
  const int status = Measuring(*measureOptions).Run();
  CloseAllWaveDevices();
  return g_writeFailed ? 1 : status;
}

}  // namespace measuring
