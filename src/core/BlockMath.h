// The arithmetic of one captured block: trace geometry, timings and labels, exact to the bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace blockmath {

// Column of sample j of n across a bitmap W wide: W*j as a 32-bit product, divided in extended
// precision and rounded to the nearest column, halves to even.
inline int TraceX(std::int32_t width, std::int32_t j, std::int32_t n) {
  const auto product =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(j));
  return static_cast<int>(std::nearbyint(static_cast<long double>(product) / n));
}

// The columns of all n samples across a bitmap W wide, TraceX for j = 0 .. n-1: they depend on
// the width only, so a trace computes them once per width.
std::vector<int> TraceColumns(std::int32_t width, std::int32_t n);

// Row of a sample in a bitmap H high: H*s as a 32-bit product, both divisions truncating toward
// zero. Greater samples are drawn lower.
inline int TraceY(std::int32_t height, std::int16_t sample) {
  return height * sample / 32768 + height / 2;
}

// Milliseconds between two tick readings, shown in 16 bits: the difference modulo 2^32 read as
// a signed number, its magnitude (well defined at -2^31 too), the low 16 bits kept.
inline std::uint16_t PeriodMs(std::uint32_t previous, std::uint32_t now) {
  const std::uint32_t difference = previous - now;
  const bool negative = (difference & 0x80000000u) != 0;
  const std::uint32_t magnitude = negative ? 0u - difference : difference;
  return static_cast<std::uint16_t>(magnitude);
}

// Milliseconds a stage took, across the wrap of the tick count too.
inline std::uint32_t ElapsedMs(std::uint32_t start, std::uint32_t now) {
  return now - start;
}

// The text of a bin's frequency: bin * rate / count with no decimals ("0", "20", ... "5100").
std::string FrequencyLabel(int bin, double rate, int count);

}  // namespace blockmath
