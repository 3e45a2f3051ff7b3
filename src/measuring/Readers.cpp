#include "measuring/Readers.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace measuring {

struct Readers::Side {
  std::unique_ptr<measure::LevelMeter> meter;
  std::unique_ptr<measure::Loudness> loudness;

  // What the side thread takes, when there is one: loudness with its true peak, the costliest
  // reader, weighs about what the engine and the meter do together.
  void PushAside(const float* samples, std::size_t frames) { loudness->Push(samples, frames); }
  void PushBeside(const float* samples, std::size_t frames) { meter->Push(samples, frames); }

  // The thread, with Options::parallel: it takes one job at a time, and Push waits for it.
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  const float* jobSamples = nullptr;  // guarded by mutex
  std::size_t jobFrames = 0;
  bool busy = false;
  bool quit = false;

  void Serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return busy || quit; });
      if (quit) return;
      lock.unlock();
      PushAside(jobSamples, jobFrames);
      lock.lock();
      busy = false;
      wake.notify_all();
    }
  }
  void Start(const float* samples, std::size_t frames) {
    {
      std::lock_guard lock(mutex);
      jobSamples = samples;
      jobFrames = frames;
      busy = true;
    }
    wake.notify_all();
  }
  void Finish() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return !busy; });
  }
};

void Readers::SideDeleter::operator()(Side* side) const {
  if (side->thread.joinable()) {
    {
      std::lock_guard lock(side->mutex);
      side->quit = true;
    }
    side->wake.notify_all();
    side->thread.join();
  }
  delete side;
}

std::optional<Readers> Readers::Make(const audio::StreamFormat& format, const Options& options,
                                     std::string& error) {
  measure::Settings settings;
  settings.rateHz = format.rate;
  settings.channels = format.channels;
  settings.fftSize = options.fftSize;
  settings.window = options.window;
  settings.a4Hz = options.a4Hz;
  settings.clipLevel = 1.0f;
  settings.mixes = format.channels == 2 && options.mixes;
  if (const std::string problem = measure::Check(settings); !problem.empty()) {
    error = "cannot measure " + std::to_string(format.rate) + " Hz, " +
            std::to_string(format.channels) + " channels: " + problem;
    return std::nullopt;
  }
  Readers readers;
  readers.engine_ = std::make_unique<measure::Engine>(settings);
  readers.source_.rateHz = settings.rateHz;
  readers.source_.fftSize = settings.fftSize;
  readers.source_.window = settings.window;
  readers.channels_ = settings.channels;
  readers.calibrated_ = options.fullScaleDbSpl.has_value();
  readers.side_.reset(new Side);
  Side& side = *readers.side_;
  side.meter = std::make_unique<measure::LevelMeter>(settings.rateHz, settings.channels,
                                                     options.fullScaleDbSpl.value_or(0));
  if (options.micResponse) side.meter->SetMicResponse(options.micResponse.get());
  side.loudness = std::make_unique<measure::Loudness>(settings.rateHz, settings.channels, true,
                                                      options.exactLoudness);
  if (options.parallel) side.thread = std::thread([&side] { side.Serve(); });
  return readers;
}

int Readers::Push(const float* samples, std::size_t frames) {
  const bool aside = side_->thread.joinable();
  if (aside) {
    side_->Start(samples, frames);
  } else {
    side_->PushAside(samples, frames);
  }
  side_->PushBeside(samples, frames);
  const int completed = engine_->Push(samples, frames);
  if (aside) side_->Finish();
  return completed;
}

// Loudness goes on across a gap: integrated loudness and range are of all the programme, and
// the 400 ms and 3 s windows are read from the audio as it came.
void Readers::Gap() {
  engine_->Gap();
  side_->meter->Gap();
}

void Readers::ResetClipped() {
  engine_->ResetClipped();
}

std::optional<IntervalReadings> Readers::TakeInterval(bool spectra) {
  IntervalReadings interval;
  std::optional<measure::Readings> readings =
      engine_->TakeInterval(spectra ? &interval.spectra : nullptr);
  if (!readings) return std::nullopt;
  interval.readings = std::move(*readings);
  interval.meter = side_->meter->TakeInterval();
  interval.loudness = side_->loudness->Readings();
  interval.calibrated = calibrated_;
  return interval;
}

measure::RecordExtras IntervalReadings::Extras(std::size_t channel) const {
  measure::RecordExtras extras;
  extras.loudness = &loudness;
  if (channel < meter.size()) extras.meter = &meter[channel];
  extras.calibrated = calibrated;
  return extras;
}

}  // namespace measuring
