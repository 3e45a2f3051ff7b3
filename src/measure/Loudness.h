// Loudness per ITU-R BS.1770-4 and EBU R128: momentary, short-term and integrated loudness,
// their maxima, loudness range (EBU Tech 3342) and true peak. Plain C++ over libebur128 (the
// K-weighting, the gating blocks, the gates) and TruePeak.
//
// Conventions:
// - Loudness in LUFS, range in LU, true peak in dBTP (20 lg of the largest magnitude of the 4
//   times oversampled signal, per channel). Full scale is 1.0.
// - Mono is the one channel with weight 1; stereo is L and R with weight 1 each. So a stereo
//   1 kHz sine of amplitude 10^(L/20) in both channels reads L LUFS, the same sine in mono 3 dB
//   less. 2 channels are taken as L and R.
// - Momentary is over the last 400 ms at the end of the audio pushed so far, short-term over the
//   last 3 s up to the last 10 ms point (at the end of the audio when it ends on one, as whole
//   intervals do; where 10 ms is not a whole number of samples, at the end). Their maxima are taken
//   as EBU Tech 3341 reads them: momentary at every 10 ms of audio counted from the start (or
//   Reset), short-term at every 100 ms. At rates where 10 ms is not a whole number of samples the
//   k-th point is sample round(k rate / 100), so the points do not drift.
// - Integrated is gated per BS.1770-4 (400 ms blocks every 100 ms; -70 LUFS absolute, -10 LU
//   relative), range per Tech 3342 (3 s blocks every second; -70 LUFS absolute, -20 LU
//   relative, 10th to 95th percentile). Both over everything since the start or Reset.
// - A reading that has no meaning is absent (an empty optional), never -inf or NaN:
//   - no momentary before 400 ms of audio, no short-term before 3 s, none of digital silence
//     (nor any maximum until there was such a value);
//   - no integrated while no block passes the gates;
//   - no range while fewer than 2 short-term blocks pass its gates (so none before 4 s);
//   - no true peak of digital silence, and none at all when the meter was made without it.
// - NaN and infinities in the input count as 0 (in the weighting filters' state they would
//   stay for good).
// - A meter is used from one thread at a time. Push allocates nothing of its own but an exact
//   meter's blocks: libebur128 keeps every gating block for integrated loudness (about 1.3 MB an
//   hour, a block of 24 bytes every 100 ms) and the meter every range block (8 bytes a second).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace measure {

struct LoudnessReadings {
  std::optional<double> momentary;                  // LUFS, 400 ms
  std::optional<double> shortTerm;                  // LUFS, 3 s
  std::optional<double> momentaryMax;               // LUFS, since the start or Reset
  std::optional<double> shortTermMax;               // LUFS, since the start or Reset
  std::optional<double> integrated;                 // LUFS, since the start or Reset
  std::optional<double> range;                      // LU, since the start or Reset
  std::vector<std::optional<double>> truePeakDbtp;  // per channel, since the start or Reset
};

class Loudness {
 public:
  // `rateHz` a whole number of Hz, 8000 .. 384000; 1 or 2 channels. Not `exact`: integrated and
  // range from a histogram of 0.1 LU bins (within 0.05 LU), in constant memory, for a meter that
  // runs for days.
  Loudness(double rateHz, int channels, bool truePeak = true, bool exact = true);
  ~Loudness();
  Loudness(const Loudness&) = delete;
  Loudness& operator=(const Loudness&) = delete;

  // Interleaved samples, `frames` frames.
  void Push(const float* interleaved, std::size_t frames);
  // About 0.2 ms at 48 kHz, and 0.35 ms more for each hour of audio since the start (integrated
  // and range go over all their blocks).
  LoudnessReadings Readings() const;
  // Starts everything afresh, as a new meter would.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace measure
