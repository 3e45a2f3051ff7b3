// Fractional-octave band levels per IEC 61260-1:2014, class 1: the bands' frequencies and
// labels, an analyser that reads the level of every octave or third-octave band, and a meter that
// reads finer bands from the engine's spectra. Plain C++; it knows no window and no sound server.
//
// Conventions:
// - Base 10: G = 10^0.3. For 1/b octave, midbands lie at 1000 G^(x/b) for odd b and at
//   1000 G^((2x+1)/(2b)) for even b, x an integer; a band's edges lie at its midband times
//   G^(-1/(2b)) and G^(1/(2b)).
// - Full scale is 1.0, as for the engine: a band reads 10 lg(2 mean square) of its filter's
//   output, so a full-scale sine at a midband reads 0.0 there.
// - A level that has no meaning is absent: a channel whose input was digital silence (every
//   sample 0) over an interval has no levels for it.
//
// The method: a multirate bank of band-pass filters, as IEC 61260-1 describes for digital
// filters. Each band is a Butterworth band-pass of order 2 x 4 (four second-order sections, in
// double), made by the bilinear transform with both edges pre-warped, so that each edge lies
// exactly at -3.01 dB whatever the warping, and scaled to 0 dB at the exact midband. The
// sections' zeros, (1 - z^-2)^4, are applied once per rate and channel, then each band's poles.
// The bands whose upper edge lies above a quarter of the input's rate run at that rate; every
// other band at the lowest rate of the series rate / 2^k at which its upper edge lies below a
// quarter of it: an octave of bands per rate, each rate half the one above, from an anti-alias
// half-band low-pass before each decimation (elliptic, a polyphase pair of all-pass chains:
// 113 dB down, flat within 1e-11 dB).
// - Why a quarter: the square of a band's output, whose mean is the Leq, then lies below Nyquist
//   too. Nearer Nyquist it folds to near 0 Hz and the mean over a short interval beats with it: at
//   half these rates a steady tone at a band's edge read within 14 dB over 100 ms intervals, here
//   within 1 dB (what 100 ms of an 11 Hz tone allows). The warping also stays small there.
// - Why not an FFT: a band-pass per band has the standard's shape at every band, low ones
//   included, where an FFT's bins are too wide or its frames too long; and the decimation keeps
//   a 20 Hz band in the filters' comfortable range (at 48 kHz a 20 Hz third-octave spans 0.0001
//   of the rate) and halves the work per octave down: the bank costs about three times its top
//   octave's bands, some 1 ms of a core per second of 48 kHz stereo for third-octaves.
// - Why order 4: order 3 misses 16.6 dB at G below a band whose upper edge lies near Nyquist,
//   where the warping widens the band (at 48 kHz the 20k third reads 14.2 dB there, the 16k
//   octave 13.7); order 4 meets every class 1 limit there too (18.8 and 18.0 dB).
// The decimators' delays (a few samples of each rate) shift a band's interval a little against
// the input's: no matter for an Leq over many periods.
//
// A BandAnalyser is used from one thread at a time; analysers on different threads run side by
// side. Push allocates nothing.
//
// Finer bands (1/6, 1/12, 1/24 octave, for a display) are read from the engine's spectra by a
// SpectrumBandMeter instead: a bank of filters that fine would cost ten times the thirds' one.
// Each band is the power of the spectrum's bins within its edges (a bin, k +- 1/2 bins wide,
// counts for the share of it inside the band), over the window's equivalent noise bandwidth, so
// that a tone anywhere inside reads its own level; weighted A or C bin by bin (the analytic
// weighting at the bin's frequency). The band's skirt is the window's, not IEC 61260-1's, and a
// band narrower than 2 bins would read a share of one bin's leakage: such bands, at the low end,
// are left out. A meter is used from one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure/Weighting.h"

namespace measure {

struct Band {
  double midHz = 0;  // the exact midband
  double lowHz = 0;  // the lower edge
  double highHz = 0;
  // As IEC 61260-1 writes it for octaves and thirds ("31.5", "1k", "12.5k"); for 1/6, 1/12 and
  // 1/24 octave the exact midband rounded to 3 significant figures ("1.03k").
  std::string nominal;
};

// The bands of 1/b octave (b = 1, 3, 6, 12 or 24), in order of frequency: from the band that
// holds `lowestHz` (lowHz <= lowestHz < highHz, so that a nominal midband such as 16 or 20 Hz
// names its own band) up to the highest whose upper edge lies below 0.48 rateHz. A band whose
// edge lies nearer Nyquist cannot meet class 1 with the filters below (the warping of the bilinear
// transform widens it); at the common rates the rule keeps every band below Nyquist: at 48 kHz
// up to the 16k octave and the 20k third (upper edges 22387 Hz, 0.466 of the rate), at 44.1 kHz
// up to the 8k octave and the 16k third (whose next bands end at 22387 Hz, above Nyquist).
std::vector<Band> OctaveBands(int b, double rateHz, double lowestHz);

// Octave bands from 16 Hz (b = 1) or third-octave bands from 20 Hz (b = 3) up to the top band of
// OctaveBands, each of class 1, for `channels` interleaved channels at rateHz (8000 .. 384000).
class BandAnalyser {
 public:
  BandAnalyser(int b, double rateHz, int channels);
  ~BandAnalyser();
  BandAnalyser(const BandAnalyser&) = delete;
  BandAnalyser& operator=(const BandAnalyser&) = delete;

  const std::vector<Band>& bands() const;
  int channels() const;
  double rateHz() const;

  // `frames` frames of channels() interleaved samples. A sample that is not finite counts as 0
  // (it would stay in the filters for good).
  void Push(const float* interleaved, std::size_t frames);
  // The audio stopped and goes on later: the filters start afresh (the interval goes on).
  void Gap();
  // Per channel, one level per band in the order of bands(): the Leq of the band's output over
  // the audio since the previous call (or since the start, Reset), in dB such that a full-scale
  // sine at a midband reads 0.0 there. Empty when the channel's input was digital silence over
  // the interval (or there was no input). A band reads at least -300 dB; one that received no
  // sample of its own rate in the interval (an interval shorter than one sample of its rate:
  // 21 ms for the 20 Hz third at 48 kHz) reads -300.
  std::vector<std::vector<std::optional<double>>> TakeInterval();
  // Gap, and the interval starts afresh.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The band levels of spectra (see above), averaged over power between readings.
class SpectrumBandMeter {
 public:
  // The narrowest band kept, in bins.
  static constexpr double kLeastBins = 2;

  // Bands of 1/b octave (b = 6, 12 or 24) for spectra of `bins` bins `binHz` apart (0 ..
  // Nyquist) taken through `window`, weighted `weighting`: those of OctaveBands(b, the rate,
  // 20 Hz) at least kLeastBins wide. The interval starts afresh. Nothing is done when all of it
  // is as it was.
  void Configure(int b, double binHz, int bins, Window window, FrequencyWeighting weighting);
  int fraction() const { return b_; }
  const std::vector<Band>& bands() const { return bands_; }
  // The first band of OctaveBands left out for its width (whose upper edge the first kept band's
  // lower edge is), if any was.
  std::optional<Band> firstLeftOut() const { return leftOut_; }

  // One spectrum of channel `channel` (of the bins configured; another length is skipped).
  void Add(std::size_t channel, const Spectrum& spectrum);
  // Per channel, each band's mean power over the spectra added since the last call in dB, such
  // that a full-scale sine inside the band reads 0.0; nothing for a band without power (the
  // engine's floor) or a channel without spectra.
  std::vector<std::vector<std::optional<double>>> TakeInterval();

 private:
  struct Span {
    int first = 0;                // the band's bins, first .. first + factors.size() - 1
    std::vector<double> factors;  // each bin's share, weighting and 1 / ENBW
  };
  int b_ = 0;
  double binHz_ = 0;
  int bins_ = 0;
  Window window_ = Window::kHann;
  FrequencyWeighting weighting_ = FrequencyWeighting::kZ;
  std::vector<Band> bands_;
  std::optional<Band> leftOut_;
  std::vector<Span> spans_;
  std::vector<std::vector<double>> sums_;  // per channel, per band
  std::vector<int> added_;                 // per channel
  std::vector<double> power_;              // scratch: a spectrum's bins as power
};

}  // namespace measure
