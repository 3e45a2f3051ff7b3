// A sound level meter after IEC 61672-1:2013, per channel: frequency weightings A, C and Z (see
// Weighting.h), time weightings F and S, equivalent continuous levels, maxima, minimum and peaks,
// optionally corrected for the microphone's response. Plain C++ over FFTW (for the microphone
// correction only); it knows no window and no sound server.
//
// Conventions:
// - A level is 10 lg(2 * mean square) + offsetDb: a full-scale sine (peak 1) reads offsetDb in
//   every weighting at 1 kHz, 0 dB re full scale when not calibrated. offsetDb is what the
//   calibration says a full-scale sine reads in dB SPL.
// - A peak level is 20 lg(peak) + offsetDb + 3.0103 (10 lg 2): the peak of the C or Z weighted
//   samples on the same scale as the levels, so that a sine's peak level stands 3.01 dB above
//   its level, as a sound level meter shows LCpeak 97 dB for a 94 dB sine. It is the samples'
//   peak, not the signal's between them.
// - Time weighting F (125 ms) and S (1 s): the exponential average of the squared weighted
//   signal, updated at every sample. Filters and time weightings start at rest (0) at the start
//   and after Gap, so the time-weighted levels rise from nothing. LAF, LAS, LCF and LZF are
//   their values when the readings are taken: they go on across intervals (an interval with no
//   audio still has them), and only Gap puts them to rest.
// - LAFmax and LASmax are the largest time-weighted values at any sample of the interval (a
//   0.25 ms burst reads right). LAFmin is the smallest, but only once F has settled: it counts
//   the samples from 5 time constants (625 ms) of audio after the start, a Gap or a Reset.
// - A reading with no meaning is absent (an empty optional), never -inf or NaN: a mean square of
//   0 (digital silence, or nothing held yet), no audio in the interval, no settled LAFmin. A
//   time weighting's mean square below 1e-30 (-300 dB re full scale) is taken as 0.
// - Z is the samples themselves, DC included.
// - With a microphone response (MicResponse.h), every reading is corrected: the samples go
//   through a linear-phase FIR filter of gain 10^(-response / 20) before the weightings, so a
//   microphone that adds 2 dB reads 2 dB less. The filter is designed on a grid of at most
//   2.5 Hz and run by overlap-save FFT; it delays the readings by up to latencySeconds() (about
//   1 s at 48 kHz): the last samples pushed count in a later interval, and a Gap lets them
//   through first.
// - A meter is used from one thread at a time; meters on different threads run side by side
//   (FFTW's planner runs under the process-wide lock of Fft.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "measure/MicResponse.h"

namespace measure {

// One channel's readings, levels in dB: dB SPL when calibrated, else re full scale.
struct MeterReadings {
  std::optional<double> laeq, lceq, lzeq;        // Leq over the interval
  std::optional<double> laf, las, lcf, lzf;      // time-weighted level when taken (goes on)
  std::optional<double> lafmax, lafmin, lasmax;  // over the interval, at every sample
  std::optional<double> lcpeak, lzpeak;          // peak of the C / Z weighted signal
  std::optional<double> laeqTotal;               // LAeq since the start or Reset
  double leqSeconds = 0;                         // seconds of audio in laeqTotal
};

class LevelMeter {
 public:
  // `rateHz` 8000 .. 384000, `channels` at least 1; `offsetDb`: what a full-scale sine reads
  // (0 when not calibrated; with a calibration, the dB SPL a full-scale sine reads).
  LevelMeter(double rateHz, int channels, double offsetDb = 0);
  ~LevelMeter();
  LevelMeter(LevelMeter&&) noexcept;
  LevelMeter& operator=(LevelMeter&&) noexcept;
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Corrects every reading for `response` from now on (nullptr: no correction). The meter makes
  // its filter from the response at once and keeps no reference to it. It acts as a Gap first
  // (the samples held in the previous correction go through it).
  void SetMicResponse(const MicResponse* response);

  // Interleaved samples, `frames` frames of channels().
  void Push(const float* interleaved, std::size_t frames);
  // The audio stopped and goes on later: the samples held in the microphone correction go
  // through (followed by silence), then filters and time weightings start afresh from rest.
  // The interval and the totals go on.
  void Gap();
  // Everything since the previous call (or the start), per channel; the interval's Leq, maxima,
  // minimum and peaks start again.
  std::vector<MeterReadings> TakeInterval();
  // The same readings for the interval so far, without starting anything again (a live view).
  std::vector<MeterReadings> Latest() const;
  // Starts the measurement anew: LAeq total, and the interval's Leq, maxima, minimum and peaks
  // (LAFmin waits again for F to settle). Filters and time weightings go on; samples held in
  // the microphone correction count after the reset.
  void Reset();

  double rateHz() const;
  int channels() const;
  // How long the microphone correction holds a sample at most (0 without one).
  double latencySeconds() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace measure
