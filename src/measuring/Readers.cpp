#include "measuring/Readers.h"

#include <memory>

namespace measuring {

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
  readers.meter_ = std::make_unique<measure::LevelMeter>(settings.rateHz, settings.channels,
                                                         options.fullScaleDbSpl.value_or(0));
  if (options.micResponse) readers.meter_->SetMicResponse(options.micResponse.get());
  readers.loudness_ = std::make_unique<measure::Loudness>(settings.rateHz, settings.channels, true,
                                                          options.exactLoudness);
  return readers;
}

int Readers::Push(const float* samples, std::size_t frames) {
  meter_->Push(samples, frames);
  loudness_->Push(samples, frames);
  return engine_->Push(samples, frames);
}

// Loudness goes on across a gap: integrated loudness and range are of all the programme, and
// the 400 ms and 3 s windows are read from the audio as it came.
void Readers::Gap() {
  engine_->Gap();
  meter_->Gap();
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
  interval.meter = meter_->TakeInterval();
  interval.loudness = loudness_->Readings();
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
