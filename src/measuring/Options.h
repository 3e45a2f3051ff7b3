// What a run of measuring is asked for: the analysis (frame, window, tuning), the intervals of
// the records and how long to measure, and what the records carry. `vokamir --measure` reads
// them from its command line; the analysis window uses the analysis part and measures until it
// is closed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "measure/Measure.h"
#include "measure/MicResponse.h"

namespace measuring {

struct Options {
  // The analysis.
  int fftSize = 8192;  // a power of two, 1024 .. 32768
  measure::Window window = measure::Window::kHann;
  double a4Hz = 440;
  bool mixes = false;  // in stereo, also the spectra of L+R and L-R

  // The records: one per channel at the end of every interval of audio (0: no intervals, the
  // client takes what it wants after each push), for `durationS` of audio or until stopped.
  double intervalS = 0;
  std::optional<double> durationS;
  bool csv = false;
  bool spectrum = false;  // the averaged spectrum in each record
  std::string serve;      // where the metrics endpoint listens ("[HOST:]PORT"), if anywhere
  bool quiet = false;     // no records on standard output

  // The sound level meter and loudness: off, neither is measured (a window that shows neither).
  bool levels = true;
  // Sound levels: the dB SPL a full-scale sine reads (nothing: levels relative to full scale,
  // where a full-scale 1 kHz sine reads 0 in every weighting).
  std::optional<double> fullScaleDbSpl;
  // The measuring microphone's response, taken off every frequency-dependent level.
  std::shared_ptr<const measure::MicResponse> micResponse;
  // Integrated loudness and range from every block (a recording), or from a histogram in
  // constant memory (live, for days).
  bool exactLoudness = false;
  // The readers beside the engine on a thread of their own (a recording, at CPU speed).
  bool parallel = false;
  // Fractional-octave bands in each record: 0 (none), 1 (octaves) or 3 (thirds), and the
  // frequency weighting of their levels.
  int bands = 0;
  char bandWeighting = 'Z';  // 'A', 'C' or 'Z'
};

// The shortest interval.
constexpr double kShortestIntervalS = 0.05;
// The longest interval and duration: a year (365 days). Nobody waits longer for a record, and
// the audio's frame counts stay small and exact: a year at the largest rate a stream takes
// (384 kHz) is 1.2e13 frames, far inside a 64-bit count (9.2e18) and inside the integers a
// double holds exactly (9.0e15), so a time in seconds never turns into a count past the end.
constexpr double kLongestS = 365.0 * 86400;

}  // namespace measuring
