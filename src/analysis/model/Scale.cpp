/*
 * Converts between frequency or level and pixels, and builds on that the grid lines, labels, drawn
 * traces, bin ranges per column and marker texts. The two axis types carry the geometry; X and Hz,
 * like Y and Db, are inverses of each other. Bin positions computed once by BinPositions feed both
 * ReduceTrace and SnapToPeak, which skip bins at minus infinity. Steps for labels come from one
 * rounding rule, and small tolerances keep lines that fall on a range's edge.
 */
#include "analysis/model/Scale.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace analysis {

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A number with at most `decimals` decimals, trailing zeros and a bare point left out.
std::string Trimmed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s(text);
  // Without a point the zeros are part of the number: "500" must not become "5".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// The smallest of 1, 2 and 5 times a power of ten at least `minimum` (> 0).
double NiceStep(double minimum) {
  // The decade starts at or below the minimum. For 30 it is 10, and 10 and 20 fail before 50 fits;
  // for 7 the whole first decade fails and the next gives 10.
  double decade = std::pow(10.0, std::floor(std::log10(minimum)));
  for (;; decade *= 10) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      // The tolerance keeps rounding in the logarithm and the power from skipping a step that
      // equals the minimum.
      if (decade * factor >= minimum * (1 - 1e-12)) return decade * factor;
    }
  }
}

// "-3.0" rather than "-3", "0.0" rather than "-0.0".
std::string Decimals(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s(text);
  // Only a text made up of zeros loses its sign, so "-0.00" becomes "0.00" while "-0.01" stays.
  if (s.find_first_not_of("-0.") == std::string::npos && s.front() == '-') s.erase(0, 1);
  return s;
}

std::string OneDecimal(double value) {
  return Decimals(value, 1);
}

}  // namespace

double FrequencyAxis::X(double hz) const {
  if (logarithmic) {
    if (hz <= 0) return kMinusInfinity;
    // Equal ratios take equal widths: from 20 to 20000 Hz over 300 pixels, 200 Hz lies 100 pixels
    // in.
    return left + std::log(hz / lowHz) / std::log(highHz / lowHz) * width;
  }
  return left + (hz - lowHz) / (highHz - lowHz) * width;
}

double FrequencyAxis::Hz(double x) const {
  const double t = (x - left) / width;
  if (logarithmic) return lowHz * std::pow(highHz / lowHz, t);
  return lowHz + t * (highHz - lowHz);
}

double LevelAxis::Y(double db) const {
  // Pixels grow downwards while levels grow upwards. From 0 to -120 dB over 240 pixels, -30 dB
  // lies 60 below the top.
  return top + (topDb - db) / (topDb - bottomDb) * height;
}

double LevelAxis::Db(double y) const {
  return topDb - (y - top) / height * (topDb - bottomDb);
}

std::string FrequencyLabel(double hz) {
  if (std::abs(hz) < 1000) return Trimmed(hz, 0);
  return Trimmed(hz / 1000, 2) + "k";
}

double LinearLabelStep(const FrequencyAxis& axis, double needed) {
  const double span = axis.highHz - axis.lowHz;
  // An axis with no width or no range can't be divided by, so a positive fallback step is
  // returned.
  if (!(span > 0) || !(axis.width > 0)) return span > 0 ? span : 1;
  // 24000 Hz over 800 pixels with 60 needed asks for 1800 Hz, which becomes 2000.
  return NiceStep(std::max(needed, 1e-9) * span / axis.width);
}

std::vector<GridLine> FrequencyGrid(const FrequencyAxis& axis, double labelStepHz) {
  std::vector<GridLine> grid;
  if (!(axis.highHz > axis.lowHz)) return grid;
  const double slack = (axis.highHz - axis.lowHz) * 1e-9;
  if (axis.logarithmic) {
    if (!(axis.lowHz > 0)) return grid;
    // The first decade may begin below the range. For 20 Hz it is 10, whose first line is skipped,
    // so the grid starts at 20.
    for (double decade = std::pow(10.0, std::floor(std::log10(axis.lowHz))); decade <= axis.highHz;
         decade *= 10) {
      for (int m = 1; m <= 9; ++m) {
        const double hz = m * decade;
        if (hz < axis.lowHz - slack || hz > axis.highHz + slack) continue;
        grid.push_back({hz, m == 1 || m == 2 || m == 5});
      }
    }
    return grid;
  }
  if (!(labelStepHz > 0)) return grid;
  // Counting multiples instead of adding up steps keeps rounding errors from piling up. The small
  // subtraction keeps a lower edge that is itself a multiple.
  for (double k = std::ceil(axis.lowHz / labelStepHz - 1e-9);; ++k) {
    const double hz = k * labelStepHz;
    if (hz > axis.highHz + slack) break;
    grid.push_back({hz, true});
  }
  return grid;
}

std::vector<double> LevelLabels(const LevelAxis& axis, double needed) {
  std::vector<double> labels;
  const double span = axis.topDb - axis.bottomDb;
  if (!(span > 0) || !(axis.height > 0)) return labels;
  // The step is at least 1 dB. 120 dB over 300 pixels with 20 needed asks for 8 dB and gets 10.
  const double step = NiceStep(std::max(1.0, needed * span / axis.height));
  for (double k = std::ceil(axis.bottomDb / step - 1e-9); k * step <= axis.topDb + 1e-9; ++k) {
    labels.push_back(k * step + 0.0);  // + 0.0: no negative zero
  }
  return labels;
}

std::string LevelLabel(double db) {
  return std::abs(db - std::round(db)) < 1e-9 ? Trimmed(db, 0) : OneDecimal(db);
}

std::vector<double> BinPositions(const FrequencyAxis& axis, double binHz, int bins) {
  std::vector<double> x(static_cast<std::size_t>(std::max(bins, 0)));
  for (int k = 0; k < bins; ++k) x[static_cast<std::size_t>(k)] = axis.X(k * binHz);
  return x;
}

void ReduceTrace(std::span<const float> db, std::span<const double> binX, double left, double right,
                 std::vector<TracePoint>& out) {
  out.clear();
  // Expects binX in ascending order, as BinPositions gives it for a positive bin spacing.
  const std::size_t n = std::min(db.size(), binX.size());
  std::size_t k = 0;
  while (k < n && !(binX[k] > kMinusInfinity)) ++k;
  // The last bin left of the run, where the line enters from.
  while (k + 1 < n && binX[k + 1] < left) ++k;
  // NaN equals nothing, so the first bin opens a column of its own.
  double column = std::numeric_limits<double>::quiet_NaN();
  for (; k < n; ++k) {
    const double x = binX[k];
    const double c = std::floor(x);
    if (c == column && !out.empty()) {
      // The point moves to the louder bin's own x. Bins at 10.2 with -40 dB and 10.7 with -30 dB
      // leave one point at 10.7.
      if (db[k] > out.back().db) out.back() = {x, db[k]};
    } else {
      out.push_back({x, db[k]});
      column = c;
    }
    if (x > right) break;  // the first bin right of the run: where the line leaves
  }
}

std::vector<BinRange> ColumnBins(const FrequencyAxis& axis, double binHz, int bins, int columns) {
  std::vector<BinRange> ranges;
  if (bins <= 0 || !(binHz > 0)) return ranges;
  ranges.reserve(static_cast<std::size_t>(std::max(columns, 0)));
  const auto clamp = [bins](double k) {
    return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(bins - 1)));
  };
  for (int c = 0; c < columns; ++c) {
    const double from = axis.Hz(axis.left + c) / binHz, to = axis.Hz(axis.left + c + 1) / binHz;
    // A column includes its left edge but not its right, so no bin is shown by two neighbours this
    // way. Edges at bins 3.2 and 5.0 give bin 4 alone; bin 5 falls to the next column.
    const double first = std::ceil(from), last = std::ceil(to) - 1;
    if (first <= last && last >= 0 && first <= bins - 1) {
      ranges.push_back({clamp(first), clamp(last)});
    } else {
      // Where bins lie wider apart than pixels, a column may hold none: edges at 3.2 and 3.6 give
      // first 4 and last 3. Past the spectrum's end, the clamp repeats the last bin.
      const int nearest = clamp(std::round(axis.Hz(axis.left + c + 0.5) / binHz));
      ranges.push_back({nearest, nearest});
    }
  }
  return ranges;
}

int SnapToPeak(std::span<const float> db, std::span<const double> binX, double x, double radius) {
  const int n = static_cast<int>(std::min(db.size(), binX.size()));
  int best = -1;
  int nearest = -1;
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (int k = 0; k < n; ++k) {
    if (!(binX[k] > kMinusInfinity)) continue;
    const double distance = std::abs(binX[k] - x);
    // Tracked for bins outside the radius too, so the fallback exists whenever some bin has a
    // finite position.
    if (distance < nearestDistance) {
      nearestDistance = distance;
      nearest = k;
    }
    if (distance > radius) continue;
    // Neighbours count even when they lie outside the radius, so a bin on a slope cut off by the
    // radius is not taken for a peak. Equal neighbours are allowed, which makes a flat top a peak.
    const bool above = k == 0 || !(binX[k - 1] > kMinusInfinity) || db[k] >= db[k - 1];
    const bool beyond = k == n - 1 || db[k] >= db[k + 1];
    // The strict comparison lets the lowest of equally loud peaks win.
    if (above && beyond && (best < 0 || db[k] > db[best])) best = k;
  }
  return best >= 0 ? best : nearest;
}

std::string MarkerText(double hz, double db, double bottomDb, std::string_view unit) {
  std::string text = Decimals(hz, 2);
  text += db < bottomDb ? " Hz  below " + LevelLabel(bottomDb) : " Hz  " + Decimals(db, 2);
  text += ' ';
  text.append(unit);
  return text;
}

std::string DeltaText(double hzFirst, double dbFirst, double hzSecond, double dbSecond) {
  const double df = hzSecond - hzFirst, ddb = dbSecond - dbFirst;
  // Decimals writes the minus itself, so only the plus is added here; a difference of zero gets no
  // sign.
  return "\u0394 " + std::string(df > 0 ? "+" : "") + Decimals(df, 2) + " Hz  " +
         std::string(ddb > 0 ? "+" : "") + Decimals(ddb, 2) + " dB";
}

}  // namespace analysis
