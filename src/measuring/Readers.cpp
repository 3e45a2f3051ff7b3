#include "measuring/Readers.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "measure/Weighting.h"

namespace measuring {

struct Readers::Side {
  std::unique_ptr<measure::LevelMeter> meter;
  std::unique_ptr<measure::Loudness> loudness;
  // The bands, fed the weighted samples when their weighting is A or C; the offset of each band
  // (the calibration, less the microphone's response at its midband).
  std::unique_ptr<measure::BandAnalyser> bands;
  std::vector<measure::WeightingFilter> bandWeighting;  // one per channel, or none for Z
  std::vector<float> weighted;
  std::vector<double> bandOffsetDb;

  // The bands the options ask for (none: 0), their weighting and offsets, made anew.
  void MakeBands(const Options& options, double rateHz, int channels) {
    bands.reset();
    bandWeighting.clear();
    bandOffsetDb.clear();
    if (options.bands != 1 && options.bands != 3) return;
    bands = std::make_unique<measure::BandAnalyser>(options.bands, rateHz, channels);
    if (options.bandWeighting == 'A' || options.bandWeighting == 'C') {
      const measure::FrequencyWeighting w = options.bandWeighting == 'A'
                                                ? measure::FrequencyWeighting::kA
                                                : measure::FrequencyWeighting::kC;
      for (int c = 0; c < channels; ++c) bandWeighting.emplace_back(w, rateHz);
    }
    for (const measure::Band& band : bands->bands()) {
      bandOffsetDb.push_back(options.fullScaleDbSpl.value_or(0) -
                             (options.micResponse ? options.micResponse->DbAt(band.midHz) : 0));
    }
  }

  // The bands' levels since the last call, calibrated and corrected.
  std::vector<std::vector<std::optional<double>>> TakeBands() {
    std::vector<std::vector<std::optional<double>>> levels = bands->TakeInterval();
    for (std::vector<std::optional<double>>& channel : levels) {
      for (std::size_t b = 0; b < channel.size() && b < bandOffsetDb.size(); ++b)
        if (channel[b]) *channel[b] += bandOffsetDb[b];
    }
    return levels;
  }

  void PushBands(const float* samples, std::size_t frames) {
    if (!bands) return;
    if (bandWeighting.empty()) {
      bands->Push(samples, frames);
      return;
    }
    const std::size_t channels = bandWeighting.size();
    weighted.resize(frames * channels);
    for (std::size_t c = 0; c < channels; ++c)
      bandWeighting[c].Process(samples + c, weighted.data() + c, frames, channels);
    bands->Push(weighted.data(), frames);
  }

  // What the side thread takes, when there is one, and what runs beside the engine, so that the
  // two weigh about the same. Ten minutes of 48 kHz stereo take the engine 0.55 s, loudness
  // with its true peak 0.75, the meter 0.3 and third-octave bands 0.65: the meter goes with
  // loudness when there are bands, else with the engine.
  void PushAside(const float* samples, std::size_t frames) {
    if (loudness) loudness->Push(samples, frames);
    if (bands && meter) meter->Push(samples, frames);
  }
  void PushBeside(const float* samples, std::size_t frames) {
    if (!bands && meter) meter->Push(samples, frames);
    PushBands(samples, frames);
  }

  // The meter and loudness the options ask for (none without Options::levels), made anew.
  void MakeLevels(const Options& options, double rateHz, int channels) {
    meter.reset();
    loudness.reset();
    if (!options.levels) return;
    meter =
        std::make_unique<measure::LevelMeter>(rateHz, channels, options.fullScaleDbSpl.value_or(0));
    if (options.micResponse) meter->SetMicResponse(options.micResponse.get());
    loudness = std::make_unique<measure::Loudness>(rateHz, channels, true, options.exactLoudness);
  }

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
  if (std::string problem; !measure::Check(settings, problem)) {
    error = "cannot measure " + std::to_string(format.rate) + " Hz, " +
            std::to_string(format.channels) + " channels: " + problem;
    return std::nullopt;
  }
  Readers readers;
  readers.settings_ = settings;
  readers.engine_ = std::make_unique<measure::Engine>(settings);
  readers.source_.rateHz = settings.rateHz;
  readers.source_.fftSize = settings.fftSize;
  readers.source_.window = settings.window;
  readers.channels_ = settings.channels;
  readers.calibrated_ = options.fullScaleDbSpl.has_value();
  readers.side_.reset(new Side);
  Side& side = *readers.side_;
  side.MakeLevels(options, settings.rateHz, settings.channels);
  side.MakeBands(options, settings.rateHz, settings.channels);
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
  if (side_->meter) side_->meter->Gap();
  if (side_->bands) {
    side_->bands->Gap();
    for (measure::WeightingFilter& f : side_->bandWeighting) f.Reset();
  }
}

void Readers::ResetClipped() {
  engine_->ResetClipped();
}

void Readers::SetLevels(const Options& options) {
  side_->MakeLevels(options, source_.rateHz, channels_);
}

void Readers::SetBands(const Options& options) {
  side_->MakeBands(options, source_.rateHz, channels_);
}

void Readers::SetMixes(const Options& options) {
  const bool mixes = channels_ == 2 && options.mixes;
  if (mixes == settings_.mixes) return;
  settings_.mixes = mixes;
  engine_ = std::make_unique<measure::Engine>(settings_);
}

void Readers::ResetLevels() {
  if (side_->meter) side_->meter->Reset();
  if (side_->loudness) side_->loudness->Reset();
}

void Readers::TakeLive(LiveReadings& live) {
  live.meter = side_->meter ? side_->meter->Latest() : std::vector<measure::MeterReadings>();
  live.loudness = side_->loudness ? side_->loudness->Readings() : measure::LoudnessReadings();
  live.calibrated = calibrated_;
  live.bands = nullptr;
  live.bandLevels.clear();
  if (side_->bands) {
    live.bands = &side_->bands->bands();
    live.bandLevels = side_->TakeBands();
  }
}

std::optional<IntervalReadings> Readers::TakeInterval(bool spectra) {
  IntervalReadings interval;
  std::optional<measure::Readings> readings =
      engine_->TakeInterval(spectra ? &interval.spectra : nullptr);
  if (!readings) return std::nullopt;
  interval.readings = std::move(*readings);
  if (side_->meter) interval.meter = side_->meter->TakeInterval();
  if (side_->loudness) {
    interval.loudness = side_->loudness->Readings();
    interval.hasLoudness = true;
  }
  interval.calibrated = calibrated_;
  if (side_->bands) {
    interval.bands = &side_->bands->bands();
    interval.bandLevels = side_->TakeBands();
  }
  return interval;
}

measure::RecordExtras IntervalReadings::Extras(std::size_t channel) const {
  measure::RecordExtras extras;
  if (hasLoudness) extras.loudness = &loudness;
  if (channel < meter.size()) extras.meter = &meter[channel];
  extras.calibrated = calibrated;
  if (bands != nullptr && channel < bandLevels.size()) {
    extras.bands = bands;
    extras.bandLevels = &bandLevels[channel];
  }
  return extras;
}

}  // namespace measuring
