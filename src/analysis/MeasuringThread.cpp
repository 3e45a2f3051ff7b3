#include "analysis/MeasuringThread.h"

#include <chrono>
#include <cmath>

#include "audio/measure_stream.h"
#include "platform/Report.h"

namespace analysis {

namespace {

// How much the thread reads at a time, and how long it rests when nothing came: a few hundred
// wakeups a second would cost more than they bring, and a frame is 50 ms of audio apart anyway.
constexpr std::size_t kChunkFrames = 4096;
constexpr auto kRest = std::chrono::milliseconds(30);
// How often the readings go out with a frame, in seconds of audio.
constexpr double kReadingsEveryS = 0.1;

}  // namespace

MeasuringThread::MeasuringThread(const Options& options, std::function<void()> notify)
    : options_(options), notify_(std::move(notify)) {}

MeasuringThread::~MeasuringThread() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

bool MeasuringThread::Start(std::string& error) {
  if (thread_.joinable()) return true;
  stream_ = std::make_unique<audio::MeasureStream>();
  if (!stream_->Open(error)) {
    stream_.reset();
    return false;
  }
  finished_.store(false, std::memory_order_release);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MeasuringThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool MeasuringThread::Finished() const {
  return finished_.load(std::memory_order_acquire);
}

bool MeasuringThread::Take(MeasuredFrame& frame) {
  std::lock_guard lock(mutex_);
  notified_ = false;
  if (!fresh_) return false;
  std::swap(frame, box_);
  fresh_ = false;
  return true;
}

void MeasuringThread::ResetClipped() {
  resetClipped_.store(true, std::memory_order_relaxed);
}

void MeasuringThread::SetMixes(bool on) {
  mixes_.store(on, std::memory_order_relaxed);
}

void MeasuringThread::Publish(const measure::Engine& engine, const measure::RecordSource& source,
                              double frameSeconds, double timeS, bool readings) {
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    box_.timeS = timeS;
    // A frame the owner has not taken yet keeps the readings it carries until newer ones come.
    if (readings) {
      box_.readings = *engine.Latest();
      box_.hasReadings = true;
    } else if (!fresh_) {
      box_.hasReadings = false;
    }
    const std::vector<measure::Spectrum>& spectra = engine.LatestSpectra();
    box_.spectra.resize(spectra.size());
    for (std::size_t i = 0; i < spectra.size(); ++i) box_.spectra[i] = spectra[i];
    box_.source = source;
    box_.frameSeconds = frameSeconds;
    fresh_ = true;
    tell = !notified_;
    notified_ = true;
  }
  if (tell) notify_();
}

void MeasuringThread::Run() {
  std::unique_ptr<measure::Engine> engine;
  measure::RecordSource source;
  double frameSeconds = 0.05;
  std::vector<float> buffer(kChunkFrames * 2);
  audio::StreamFormat format{};
  long long framesDone = 0;  // frames completed since the start, across engines
  double readingsTimeS = -kReadingsEveryS;
  const auto build = [&] {
    measure::Settings settings;
    settings.rateHz = format.rate;
    settings.channels = format.channels;
    settings.fftSize = options_.fftSize;
    settings.window = options_.window;
    settings.a4Hz = options_.a4Hz;
    settings.mixes = format.channels == 2 && mixes_.load(std::memory_order_relaxed);
    if (const std::string problem = measure::Check(settings); !problem.empty()) {
      report::Line("cannot measure %u Hz, %u channels: %s", format.rate,
                   static_cast<unsigned>(format.channels), problem.c_str());
      engine.reset();
      return;
    }
    engine = std::make_unique<measure::Engine>(settings);
    source = {settings.rateHz, settings.fftSize, settings.window};
    // The engine starts a frame every 50 ms of audio, in whole samples.
    frameSeconds = std::floor(settings.rateHz * 0.05) / settings.rateHz;
  };
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (stop_) break;
    }
    const audio::MeasureStream::Chunk chunk = stream_->Read(buffer.data(), kChunkFrames);
    if (chunk.formatChanged) {
      format = stream_->Format();
      build();
    } else if (chunk.gap && engine) {
      engine->Gap();
    }
    if (engine && format.channels == 2 &&
        engine->settings().mixes != mixes_.load(std::memory_order_relaxed)) {
      build();
    }
    if (engine && resetClipped_.exchange(false, std::memory_order_relaxed)) engine->ResetClipped();
    if (chunk.frames == 0) {
      if (chunk.gap || chunk.formatChanged) continue;
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kRest, [this] { return stop_; });
      continue;
    }
    if (!engine) continue;
    if (const int frames = engine->Push(buffer.data(), chunk.frames); frames > 0) {
      framesDone += frames;
      const double timeS = static_cast<double>(framesDone) * frameSeconds;
      const bool readings = timeS - readingsTimeS >= kReadingsEveryS - 1e-9;
      if (readings) readingsTimeS = timeS;
      Publish(*engine, source, frameSeconds, timeS, readings);
    }
  }
  stream_->Close();
  finished_.store(true, std::memory_order_release);
}

}  // namespace analysis
