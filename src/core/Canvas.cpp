#include "core/Canvas.h"

#include <algorithm>
#include <cstdlib>

void PixelCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (x2 <= x1 || y2 <= y1) return;
  const int left = std::max(x1, 0), right = std::min(x2, width_);
  const int top = std::max(y1, 0), bottom = std::min(y2, height_);
  for (int y = top; y < bottom; ++y) {
    const bool edgeRow = y == y1 || y == y2 - 1;
    for (int x = left; x < right; ++x) {
      const bool edge = edgeRow || x == x1 || x == x2 - 1;
      pixels_[y * stride_ + x] = edge ? PenColor : BrushColor;
    }
  }
}

void PixelCanvas::LineTo(int x, int y) {
  // Bresenham along the major axis; the end point itself is not drawn.
  const int dx = std::abs(x - penX_), dy = std::abs(y - penY_);
  const int sx = x > penX_ ? 1 : -1, sy = y > penY_ ? 1 : -1;
  int px = penX_, py = penY_;
  if (dx >= dy) {
    int error = 2 * dy - dx;
    for (int i = 0; i < dx; ++i) {
      Plot(px, py, PenColor);
      if (error > 0) {
        py += sy;
        error -= 2 * dx;
      }
      error += 2 * dy;
      px += sx;
    }
  } else {
    int error = 2 * dx - dy;
    for (int i = 0; i < dy; ++i) {
      Plot(px, py, PenColor);
      if (error > 0) {
        px += sx;
        error -= 2 * dy;
      }
      error += 2 * dx;
      py += sy;
    }
  }
  penX_ = x;
  penY_ = y;
}
