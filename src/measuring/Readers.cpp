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
  return readers;
}

int Readers::Push(const float* samples, std::size_t frames) {
  return engine_->Push(samples, frames);
}

void Readers::Gap() {
  engine_->Gap();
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
  return interval;
}

}  // namespace measuring
