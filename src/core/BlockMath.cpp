/*
 * Holds the helpers that allocate: a trace's column table and a bin's label.
 */
#include "core/BlockMath.h"

#include <cstdio>

#include "core/SpectrumAxis.h"

namespace blockmath {

std::vector<int> TraceColumns(std::int32_t width, std::int32_t n) {
  // Without the clamp, a negative n would convert to a huge size.
  std::vector<int> columns(static_cast<std::size_t>(n > 0 ? n : 0));
  for (std::int32_t j = 0; j < n; ++j) columns[static_cast<std::size_t>(j)] = TraceX(width, j, n);
  return columns;
}

std::string FrequencyLabel(int bin, double rate, int count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", spectrumaxis::BinHertz(bin, rate, count));
  return text;
}

}  // namespace blockmath
