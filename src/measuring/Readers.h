// Everything that reads one stream's audio, made for its format: the measuring engine (levels,
// f0, distortion, spectra) and the readers beside it (the sound level meter, loudness). The
// measuring loop makes them anew for every format and feeds them every frame; its clients take
// their readings.
//
// Threads: used from one thread at a time (the loop's). With Options::parallel (a recording,
// measured as fast as the machine goes), the readers beside the engine run on a thread of their
// own while the engine takes the same frames: Push hands them over, runs the engine and waits
// for that thread before it returns, so between calls nothing runs and every reader may be read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/pcm.h"
#include "measure/Bands.h"
#include "measure/LevelMeter.h"
#include "measure/Loudness.h"
#include "measure/Measure.h"
#include "measuring/Options.h"
#include "measuring/Record.h"

namespace measuring {

// The readings of one interval: what every reader gave since the previous one.
struct IntervalReadings {
  measure::Readings readings;
  std::vector<measure::Spectrum> spectra;     // averaged, when the options ask for the spectrum
  std::vector<measure::MeterReadings> meter;  // per channel
  measure::LoudnessReadings loudness;         // the programme's; true peak per channel
  bool hasLoudness = false;                   // loudness was measured (Options::levels)
  bool calibrated = false;                    // the meter's and the bands' levels are dB SPL
  // With Options::bands: the bands, and per channel one level each (weighted, calibrated and
  // corrected for the microphone as the meter's).
  const std::vector<measure::Band>* bands = nullptr;
  std::vector<std::vector<std::optional<double>>> bandLevels;

  // What a record of channel `channel` carries beside the engine's readings.
  measure::RecordExtras Extras(std::size_t channel) const;
};

// What the readers beside the engine read now, for a live view: the meter's running levels (its
// Leq and maxima since the start or ResetLevels), loudness, and with bands their levels since
// the previous call.
struct LiveReadings {
  std::vector<measure::MeterReadings> meter;  // per channel
  measure::LoudnessReadings loudness;
  bool calibrated = false;
  const std::vector<measure::Band>* bands = nullptr;
  std::vector<std::vector<std::optional<double>>> bandLevels;
};

class Readers {
 public:
  // Empty, with the one line that says why in `error`, when `format` cannot be measured.
  static std::optional<Readers> Make(const audio::StreamFormat& format, const Options& options,
                                     std::string& error);

  // Interleaved frames of the format's channels.
  int Push(const float* samples, std::size_t frames);  // analysis frames completed
  void Gap();
  void ResetClipped();
  // The meter's Leq total and maxima, and loudness, start again.
  void ResetLevels();
  // The meter and loudness of `options` (Options::levels) from now on, made anew; the engine and
  // the bands go on as they are.
  void SetLevels(const Options& options);
  // The bands of `options` (Options::bands, bandWeighting) from now on, made anew; the engine,
  // the meter and loudness go on as they are.
  void SetBands(const Options& options);
  // The mixes' spectra of `options` (Options::mixes) from now on: in stereo the engine is made
  // anew with or without them (its frames start again, as after a gap); the meter, loudness and
  // the bands go on as they are.
  void SetMixes(const Options& options);

  // The live values (see LiveReadings): cheap enough ten times a second.
  void TakeLive(LiveReadings& live);

  // Everything since the previous call; nothing when no analysis frame completed in it (its
  // samples then count in the next one).
  std::optional<IntervalReadings> TakeInterval(bool spectra);

  measure::Engine& engine() { return *engine_; }
  const measure::Engine& engine() const { return *engine_; }
  const measure::RecordSource& source() const { return source_; }
  int channels() const { return channels_; }
  double rateHz() const { return source_.rateHz; }

 private:
  Readers() = default;

  struct Side;  // the readers beside the engine, and their thread
  struct SideDeleter {
    void operator()(Side* side) const;
  };

  measure::Settings settings_;  // the engine's
  std::unique_ptr<measure::Engine> engine_;
  std::unique_ptr<Side, SideDeleter> side_;
  bool calibrated_ = false;
  measure::RecordSource source_;
  int channels_ = 0;
};

}  // namespace measuring
