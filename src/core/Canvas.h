// A pixel canvas over a 32-bit bitmap with the drawing rules the waveform view relies on:
// a rectangle covers [x1, x2) x [y1, y2) (right and bottom edges exclusive), a line leaves out
// its end point, and everything outside the bitmap is cut off.
#pragma once

#include <cstdint>

class PixelCanvas {
 public:
  // `pixels` points at row 0; `stride` is the distance between rows, in pixels.
  PixelCanvas(std::uint32_t* pixels, int width, int height, int stride)
      : pixels_(pixels), width_(width), height_(height), stride_(stride) {}

  std::uint32_t PenColor = 0xFF000000u;
  std::uint32_t BrushColor = 0xFF000000u;

  // Fills the inside with the brush and draws a one-pixel outline with the pen.
  void Rectangle(int x1, int y1, int x2, int y2);
  void MoveTo(int x, int y) {
    penX_ = x;
    penY_ = y;
  }
  // Draws from the pen position to (x, y), end point excluded; the pen then stands at (x, y).
  void LineTo(int x, int y);

  int PenX() const { return penX_; }
  int PenY() const { return penY_; }

 private:
  bool Inside(std::int64_t x, std::int64_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }
  void Plot(int x, int y, std::uint32_t color) {
    if (Inside(x, y)) pixels_[y * stride_ + x] = color;
  }

  std::uint32_t* pixels_;
  int width_;
  int height_;
  int stride_;
  int penX_ = 0;
  int penY_ = 0;
};
