// Fractional-octave smoothing of a spectrum, as plain arithmetic: each bin's level becomes the
// mean power of the bins whose frequencies lie within ±1/(2b) octave of its own (b = 3, 6, 12 or
// 24: a band of 1/b octave centred on it), so a tone keeps its power within its band and a flat
// floor stays flat. Bin 0 (0 Hz) has no band and stays as it is; at the top the band ends with
// the spectrum, and the mean is over the bins there are.
//
// The sums are taken over a pyramid of pairwise sums of positive terms, never by subtracting
// running totals, so a quiet band beside a loud tone reads its own power, not the rounding of
// the tone's. A smoother keeps its buffers from call to call: after the first spectrum of a size,
// smoothing allocates nothing. Used from one thread at a time.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace analysis {

// The smoothing choices: 0 (off), 3, 6, 12, 24 (the band's fraction of an octave).
inline constexpr int kSmoothingChoices[] = {0, 3, 6, 12, 24};

// "off", "1/3", "1/6", "1/12", "1/24": the names the settings keep and the bar shows.
std::string_view SmoothingName(int fraction);
std::optional<int> SmoothingFromName(std::string_view name);

class OctaveSmoother {
 public:
  // `dbfs` (minus infinity for no power), bins `binHz` apart from 0 Hz, smoothed over 1/fraction
  // octave into `out` (resized to match). A fraction of 0 copies.
  void Smooth(std::span<const float> dbfs, int fraction, std::vector<float>& out);

  // The bins the band of bin `bin` spans, first and last inclusive, among `bins` bins.
  static void Band(int bin, int bins, int fraction, int* first, int* last);

 private:
  std::vector<std::vector<double>> sums_;  // sums_[0]: the power; sums_[i + 1]: pairs of sums_[i]
};

}  // namespace analysis
