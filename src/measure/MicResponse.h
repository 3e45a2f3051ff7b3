// A measurement microphone's frequency response, from the text of its calibration file: what the
// microphone adds to the sound, in dB, against frequency. A level meter subtracts it.
//
// The file's format, as the calibration services and measuring programs write it:
// - one row per line: frequency in Hz, response in dB, and optionally more numbers (the phase in
//   degrees), ignored; separated by spaces, tabs or commas (several in a row count as one);
// - lines starting with `*`, `"` or `#`, blank lines, and lines that do not start with a number
//   (headers such as `Freq(Hz) dB` or `Sens Factor =-1.378dB, SERNO: 7000123`) are skipped; a
//   sensitivity given there is not taken: the level calibration is the meter's own offset;
// - a line that starts with a number must be a row: a frequency and a dB value, both numbers.
// Rows must come in strictly increasing frequency, above 0 and at most 1 MHz, with responses
// within +-60 dB, all finite.
//
// Between rows the response is interpolated linearly against log frequency; below the first row
// and above the last it stays at their value. A response is a plain value, safe to read from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace measure {

class MicResponse {
 public:
  // The response in `text` (a file's whole content). Empty when the text holds none, with one
  // line in `error` saying where and what is wrong ("line 7: ..."); the caller prefixes the
  // file's name.
  static std::optional<MicResponse> Parse(std::string_view text, std::string& error);
  // The response in the file at `path`: a regular file of at most 1 MiB, read whole. Empty when
  // it cannot be read or holds none, with one line in `error` that starts with the file's name,
  // `shownAs` (the path itself when empty): "NAME: there is no such file", "NAME: line 7: ...".
  static std::optional<MicResponse> ReadFile(const std::string& path, std::string& error,
                                             const std::string& shownAs = {});

  // The response at `hz`, in dB.
  double DbAt(double hz) const;

 private:
  MicResponse() = default;

  std::vector<double> lnHz_;  // the rows' frequencies, as natural logarithms, increasing
  std::vector<double> db_;
};

}  // namespace measure
