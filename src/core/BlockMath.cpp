#include "core/BlockMath.h"

#include <cstdio>

namespace blockmath {

std::string FrequencyLabel(int bin, double rate, int count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(bin) * rate / count);
  return text;
}

}  // namespace blockmath
