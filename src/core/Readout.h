// The numbers the window reads out for the user: which sample lies under a column of the trace,
// which bin under a point of the chart, the strongest bin, and their texts; the spectrum as
// comma-separated lines. Plain C++, no Qt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ranges>
#include <span>
#include <string>

namespace readout {

// The sample of n whose trace column (blockmath::TraceX across a bitmap `width` wide) is nearest
// to column x: round(x * n / width), within 0 .. n-1. Its column is x itself wherever a sample
// lies in that column, which holds for every column while n >= width.
int SampleAtColumn(int x, int width, int n);

// The point nearest to x on an axis that puts the points minimum, minimum + 1, .. maximum evenly
// across [left, left + length]; -1 when x lies more than half a point's spacing outside it.
int PointAt(double x, double left, double length, int minimum, int maximum);

// The index of the greatest value (of `value` applied to each element), the first one when several
// share it; -1 when there is none.
template <std::ranges::forward_range Range, class Value = std::identity>
int Strongest(const Range& values, Value value = {}) {
  const auto greatest = std::ranges::max_element(values, std::ranges::less{}, value);
  if (greatest == std::ranges::end(values)) return -1;
  return static_cast<int>(std::ranges::distance(std::ranges::begin(values), greatest));
}

// "1000 Hz: 500": a frequency in whole hertz and a magnitude.
std::string BinText(double hertz, double magnitude);
// "12.35 ms: -1234": sample j's time within its block, at `rate` samples a second, in
// milliseconds with two decimals, and its value.
std::string SampleText(int j, double rate, std::int32_t value);

// One line per bin, "frequency,magnitude", each number as a plain decimal (no exponent, no
// digit grouping, no decimals for whole numbers), lines ended by "\n"; no header line.
struct SpectrumPoint {
  double hertz;
  double magnitude;
};
std::string SpectrumCsv(std::span<const SpectrumPoint> points);

}  // namespace readout
