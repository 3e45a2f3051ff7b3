// One record of measurements: the readings of one channel over one stretch of audio, as
// `vokamir-measure` writes it and the analysis window exports it. No Qt: the JSON is built as an
// nlohmann::json and written with its keys in byte order, as the records have always had them,
// and its numbers spelled as they always were (RecordNumberText); CSV has the fields in the
// order below.
//
// The fields, in this order, carry their units in their names:
//
//   time_s           the end of the audio the readings come from, in seconds since measuring
//                    started (audio time: a gap in the input does not count)
//   rate_hz          the input's sample rate
//   fft_size         the analysis frame, in samples
//   window           hann, flattop or blackman-harris
//   channel          1 (left, or the only one) or 2 (right)
//   rms_dbfs         RMS level, dBFS per AES17 (a full-scale sine reads 0)
//   peak_dbfs        the largest sample's magnitude, dBFS (a full-scale sine reads 0)
//   clipped_samples  samples at full scale or beyond (NaN and infinities too) since start
//   dc_percent       the mean, in % of full scale
//   f0_hz, f0_dbfs   the fundamental: the strongest tonal peak from 20 Hz up, and its level
//   note, cents      the nearest equal-tempered note ("A4") and how far the fundamental is
//                    from it
//   thd_percent, thd_db  harmonics 2 to 10 (those below Nyquist) against the fundamental
//   thd_harmonics    how many harmonics THD summed
//   thdn_db          everything but the fundamental and DC, against the total
//   sinad_db         -thdn_db
//   snr_db           the fundamental against the noise (without harmonics and DC)
//   hum_hz           50 or 60 when mains hum stands out of the noise floor
//
// then the sound level meter's (IEC 61672-1; levels in dB SPL when calibrated, else re full
// scale, where a full-scale 1 kHz sine reads 0.0 in every weighting):
//
//   level_unit       "dB SPL" or "dBFS"
//   laeq_db, lceq_db, lzeq_db  A, C and Z weighted Leq over the interval
//   laf_db, las_db, lcf_db, lzf_db  time-weighted levels (F 125 ms, S 1 s) at the interval's end
//   lafmax_db, lafmin_db, lasmax_db  over the interval, from the level at every sample
//   lcpeak_db        the C weighted peak over the interval
//   laeq_total_db, leq_seconds  LAeq since the start, and the seconds of audio it covers
//
// then loudness (EBU R128, ITU-R BS.1770-4; the programme's values, both channels summed, repeat
// in each channel's record):
//
//   lufs_m, lufs_s   momentary (400 ms) and short-term (3 s) loudness at the interval's end
//   lufs_m_max, lufs_s_max  the largest since the start, from momentary values every 10 ms and
//                    short-term values every 100 ms of audio
//   lufs_i           integrated loudness since the start (gated)
//   lra_lu           loudness range since the start (EBU Tech 3342)
//   true_peak_dbtp   the channel's largest true peak since the start (4x oversampled)
//
// with --bands, the fractional-octave bands (IEC 61260-1, base 10):
//
//   bands_hz         the exact midbands, in order of frequency
//   bands_nominal    their labels ("31.5", "1k")
//   bands_db         the channel's level in each band, Leq over the interval (weighted as asked;
//                    dB SPL when calibrated, else re full scale: a full-scale sine at a midband
//                    reads 0 there)
//
// with a spectrum, `bin_hz` (the spacing of its bins) and `spectrum_dbfs` (the averaged dB
// spectrum, bin 0 at 0 Hz; one value per bin up to half the rate), and for a recording `file`
// first (the path as given; `time_s` then counts from the file's first sample). A reading that has
// no meaning is null in JSON and an empty cell in CSV, never 0.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure/Bands.h"
#include "measure/LevelMeter.h"
#include "measure/Loudness.h"
#include "measure/Measure.h"

namespace measure {

// Where the readings come from.
struct RecordSource {
  double rateHz = 0;
  int fftSize = 0;
  Window window = Window::kHann;
};

// What a record carries beside the engine's readings; each part that is given adds its fields.
struct RecordExtras {
  const std::string* file = nullptr;  // a recording's path as given
  const LoudnessReadings* loudness = nullptr;
  const MeterReadings* meter = nullptr;  // the channel's
  bool calibrated = false;               // the meter's levels are dB SPL
  const std::vector<Band>* bands = nullptr;
  const std::vector<std::optional<double>>* bandLevels = nullptr;  // the channel's, per band
};

// Which parts a record has, for the CSV header.
struct RecordShape {
  bool spectrum = false;
  bool file = false;
  bool loudness = false;
  bool meter = false;
  bool bands = false;
};

// The field names, in order (the CSV header's columns).
std::vector<std::string> RecordFields(const RecordShape& shape);

// The record of channel `channel` (counted from 0) of `readings` as one line of JSON Lines: one
// compact object and a newline; `spectrum`, when given, is that channel's spectrum and adds its
// two fields.
std::string RecordJsonLine(const Readings& readings, std::size_t channel,
                           const RecordSource& source, const Spectrum* spectrum = nullptr,
                           const RecordExtras& extras = {});

// The record's numeric fields, by name in order, as numbers (those with no meaning empty): what a
// metrics endpoint shows. Texts and arrays (window, note, level_unit, bands, spectrum) and the
// source's own fields (time_s, rate_hz, fft_size, channel, clipped_samples) are left out.
std::vector<std::pair<std::string, std::optional<double>>> RecordNumbers(
    const Readings& readings, std::size_t channel, const RecordSource& source,
    const RecordExtras& extras = {});

// CSV: the header line, and the line of one record (the spectrum's values in one cell,
// separated by spaces). Each ends with a newline.
std::string RecordCsvHeader(const RecordShape& shape);
std::string RecordCsvLine(const Readings& readings, std::size_t channel, const RecordSource& source,
                          const Spectrum* spectrum = nullptr, const RecordExtras& extras = {});

// How a number is spelled in a CSV cell, and in JSON when it is not a whole number up to 2^53
// (which JSON writes as an integer, "48000"): the shortest digits that read back as the same
// double, in fixed notation unless the exponent form is shorter ("1e+05", "1e-04",
// "1.23457e-05"; "0.000123" and "123456" stay fixed), the exponent with a sign and at least two
// digits; "0" for both zeros.
std::string RecordNumberText(double value);

// A number as a JSON record writes it.
std::string RecordJsonNumber(double value);

// `text` as valid UTF-8: each byte that does not start a well-formed sequence becomes U+FFFD (a
// path that is not UTF-8 is written so, never refused).
std::string RecordText(std::string_view text);

}  // namespace measure
