/*
 * Smooths a spectrum by replacing each bin's level with the mean power of a fractional-octave band
 * around it, and maps the band choices to names and back. Smooth turns levels into power, builds a
 * pyramid of pair sums, asks Band for each bin's range and adds up the few nodes that cover it.
 * The pyramid's storage is kept between calls.
 */
#include "analysis/model/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis {

std::string_view SmoothingName(int fraction) {
  switch (fraction) {
    case 3:
      return "1/3";
    case 6:
      return "1/6";
    case 12:
      return "1/12";
    case 24:
      return "1/24";
    default:
      return "off";
  }
}

std::optional<int> SmoothingFromName(std::string_view name) {
  for (const int f : kSmoothingChoices) {
    if (SmoothingName(f) == name) return f;
  }
  return std::nullopt;
}

void OctaveSmoother::Band(int bin, int bins, int fraction, int* first, int* last) {
  // Bin 0 lies at 0 Hz, where an octave has no width, so it stands alone.
  if (bin <= 0 || fraction <= 0) {
    *first = *last = std::max(bin, 0);
    return;
  }
  // The band's edges in bins; a bin on an edge (to rounding) belongs to it.
  const double half = std::exp2(1.0 / (2 * fraction));
  // A third of an octave around bin 100 runs from 89.1 to 112.2, hence bins 90 to 112. Low bins
  // get a band of just themselves.
  const double low = bin / half, high = bin * half;
  *first = std::clamp(static_cast<int>(std::ceil(low - 1e-9)), 1, bin);
  *last = std::clamp(static_cast<int>(std::floor(high + 1e-9)), bin, bins - 1);
}

void OctaveSmoother::Smooth(std::span<const float> dbfs, int fraction, std::vector<float>& out) {
  const int bins = static_cast<int>(dbfs.size());
  // The copy supplies bin 0, which the loop below skips, and the whole result when smoothing is
  // off.
  out.assign(dbfs.begin(), dbfs.end());
  if (fraction <= 0 || bins < 2) return;
  // The pyramid: level 0 the power of each bin, each level above the sums of pairs below.
  std::size_t levels = 0;
  for (std::size_t n = static_cast<std::size_t>(bins);; n = (n + 1) / 2) {
    // Levels left from a longer spectrum stay allocated, so `levels`, not the size of sums_, tells
    // how many are in use.
    if (sums_.size() <= levels) sums_.emplace_back();
    sums_[levels].resize(n);
    ++levels;
    if (n == 1) break;
  }
  // Taken only after the loop, since adding levels can move the vectors.
  std::vector<double>& power = sums_[0];
  for (int k = 0; k < bins; ++k) {
    const float db = dbfs[static_cast<std::size_t>(k)];
    power[static_cast<std::size_t>(k)] = std::isfinite(db) ? std::pow(10.0, db / 10.0) : 0.0;
  }
  for (std::size_t l = 1; l < levels; ++l) {
    const std::vector<double>& below = sums_[l - 1];
    std::vector<double>& above = sums_[l];
    for (std::size_t i = 0; i < above.size(); ++i) {
      // With an odd count the last node has no partner and passes up alone.
      above[i] = below[2 * i] + (2 * i + 1 < below.size() ? below[2 * i + 1] : 0.0);
    }
  }
  for (int k = 1; k < bins; ++k) {
    int first = 0, last = 0;
    Band(k, bins, fraction, &first, &last);
    // The range first..last as whole nodes of the pyramid, from the bottom up.
    double sum = 0;
    std::size_t l = static_cast<std::size_t>(first), r = static_cast<std::size_t>(last) + 1;
    for (std::size_t level = 0; l < r; ++level, l /= 2, r /= 2) {
      // An odd left node shares its parent with a bin outside the range, so it is added here; the
      // right end mirrors this. Bins 3 to 6 become bin 3, bin 6 and the pair 4 and 5. Sums are
      // only added, never subtracted, so a quiet band keeps its precision beside a loud one.
      if (l % 2 == 1) sum += sums_[level][l++];
      if (r % 2 == 1) sum += sums_[level][--r];
    }
    const double mean = sum / (last - first + 1);
    out[static_cast<std::size_t>(k)] = mean > 0 ? static_cast<float>(10 * std::log10(mean))
                                                : -std::numeric_limits<float>::infinity();
  }
}

}  // namespace analysis
