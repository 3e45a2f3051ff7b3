/*
 * Maps positions on the trace and the chart back to samples and points, and turns values into
 * text; bin texts and CSV lines share one number formatter, so a value reads alike in both.
 */
#include "core/Readout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace readout {
namespace {

// A number as a plain decimal: whole numbers without decimals, others with as few as show it.
std::string Number(double value) {
  char text[64];
  if (value == std::trunc(value) && std::fabs(value) < 1e18) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string s(text);
    // "2.500000" becomes "2.5"; a tiny value printed as "0.000000" becomes "0." and then loses its
    // point.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  return text;
}

}  // namespace

int SampleAtColumn(int x, int width, int n) {
  if (width <= 0 || n <= 0) return 0;
  // The product is formed in double, so a large x * n cannot overflow an int.
  const double j = std::nearbyint(static_cast<double>(x) * n / width);
  return static_cast<int>(std::clamp(j, 0.0, static_cast<double>(n - 1)));
}

int PointAt(double x, double left, double length, int minimum, int maximum) {
  // Negated so that a NaN length is refused too.
  if (!(length > 0) || maximum < minimum) return -1;
  if (maximum == minimum) return std::fabs(x - left) <= length / 2 ? minimum : -1;
  const double spacing = length / (maximum - minimum);
  const double at = (x - left) / spacing;
  if (at < -0.5 || at > (maximum - minimum) + 0.5) return -1;
  const double nearest = std::nearbyint(at);
  // With four points, a position of 3.5 rounds to the even 4, and the clamp brings it back to 3.
  return minimum + static_cast<int>(std::clamp(nearest, 0.0, double(maximum - minimum)));
}

std::string BinText(double hertz, double magnitude) {
  return Number(hertz) + " Hz: " + Number(magnitude);
}

std::string SampleText(int j, double rate, std::int32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f ms: %d", j * 1000.0 / rate, static_cast<int>(value));
  return text;
}

std::string SpectrumCsv(std::span<const SpectrumPoint> points) {
  std::string csv;
  csv.reserve(points.size() * 12);
  for (const SpectrumPoint& p : points) {
    csv += Number(p.hertz);
    csv += ',';
    csv += Number(p.magnitude);
    csv += '\n';
  }
  return csv;
}

}  // namespace readout
