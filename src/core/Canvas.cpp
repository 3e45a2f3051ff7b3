#include "core/Canvas.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Row by row: the pen's rows whole, the brush's rows whole with the pen's two columns on them.
void PixelCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (x2 <= x1 || y2 <= y1) return;
  const int left = std::max(x1, 0), right = std::min(x2, width_);
  const int top = std::max(y1, 0), bottom = std::min(y2, height_);
  if (left >= right) return;
  const bool leftEdge = x1 >= left, rightEdge = x2 - 1 < right;  // inside the bitmap
  for (int y = top; y < bottom; ++y) {
    std::uint32_t* row = pixels_ + static_cast<std::ptrdiff_t>(y) * stride_;
    if (y == y1 || y == y2 - 1) {
      std::fill(row + left, row + right, PenColor);
      continue;
    }
    std::fill(row + left, row + right, BrushColor);
    if (leftEdge) row[x1] = PenColor;
    if (rightEdge) row[x2 - 1] = PenColor;
  }
}

namespace {

using Wide = __int128;  // products of two 33-bit distances

// The first i in [low, high] where the monotone predicate turns true, or high + 1.
template <typename Predicate>
std::int64_t FirstTrue(std::int64_t low, std::int64_t high, Predicate predicate) {
  std::int64_t count = high - low + 1;
  while (count > 0) {
    const std::int64_t half = count / 2;
    if (predicate(low + half)) {
      count = half;
    } else {
      low += half + 1;
      count -= half + 1;
    }
  }
  return low;
}

}  // namespace

// Bresenham along the major axis, end point excluded. Only the steps that land inside the
// bitmap are walked: the minor offset after i steps has a closed form, so a line from far
// outside starts at its first visible pixel, with exactly the pixels the full walk would draw.
void PixelCanvas::LineTo(int x, int y) {
  const std::int64_t x0 = penX_, y0 = penY_;
  penX_ = x;
  penY_ = y;
  const std::int64_t dx = x > x0 ? x - x0 : x0 - x, dy = y > y0 ? y - y0 : y0 - y;
  const bool steep = dy > dx;
  const std::int64_t major = steep ? dy : dx, minor = steep ? dx : dy;
  const std::int64_t a0 = steep ? y0 : x0, b0 = steep ? x0 : y0;
  const int sa = (steep ? y > y0 : x > x0) ? 1 : -1;
  const int sb = (steep ? x > x0 : y > y0) ? 1 : -1;
  const std::int64_t aSize = steep ? height_ : width_, bSize = steep ? width_ : height_;
  if (major == 0 || aSize <= 0 || bSize <= 0) return;

  // Both ends inside: so is every step between them, and the walk needs no clipping.
  if (Inside(x0, y0) && Inside(x, y)) {
    std::uint32_t* pixel = pixels_ + y0 * stride_ + x0;
    const std::ptrdiff_t stepX = x > x0 ? 1 : -1, stepY = y > y0 ? stride_ : -stride_;
    const std::ptrdiff_t majorStep = steep ? stepY : stepX, minorStep = steep ? stepX : stepY;
    std::int64_t error = 2 * minor - major;
    for (std::int64_t i = 0; i < major; ++i) {
      *pixel = PenColor;
      if (error > 0) {
        pixel += minorStep;
        error -= 2 * major;
      }
      error += 2 * minor;
      pixel += majorStep;
    }
    return;
  }

  // Steps whose major coordinate a0 + sa * i lies inside the bitmap.
  std::int64_t low = sa > 0 ? -a0 : a0 - (aSize - 1);
  std::int64_t high = sa > 0 ? aSize - 1 - a0 : a0;
  low = std::max<std::int64_t>(low, 0);
  high = std::min(high, major - 1);
  if (low > high) return;

  // Minor offset before step i: ceil((2 minor i - major) / (2 major)), at least 0.
  const auto offset = [&](std::int64_t i) -> std::int64_t {
    const Wide numerator = Wide{2} * minor * i - major;
    if (numerator <= 0) return 0;
    const Wide denominator = Wide{2} * major;
    return static_cast<std::int64_t>((numerator + denominator - 1) / denominator);
  };
  const auto b = [&](std::int64_t i) { return b0 + sb * offset(i); };
  // The minor coordinate moves one way only, so the steps inside the bitmap are one run.
  const std::int64_t first =
      FirstTrue(low, high, [&](std::int64_t i) { return sb > 0 ? b(i) >= 0 : b(i) < bSize; });
  const std::int64_t last =
      FirstTrue(low, high, [&](std::int64_t i) { return sb > 0 ? b(i) >= bSize : b(i) < 0; }) - 1;

  std::int64_t m = offset(first);
  std::int64_t error =
      static_cast<std::int64_t>(Wide{2} * minor * (first + 1) - major - Wide{2} * major * m);
  for (std::int64_t i = first; i <= last; ++i) {
    const auto a = static_cast<int>(a0 + sa * i), bb = static_cast<int>(b0 + sb * m);
    steep ? Plot(bb, a, PenColor) : Plot(a, bb, PenColor);
    if (error > 0) {
      ++m;
      error -= 2 * major;
    }
    error += 2 * minor;
  }
}
