// The arithmetic of one block (trace geometry, timings, frequency labels) and the pixel rules of
// the canvas the trace is drawn on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/BlockMath.h"
#include "core/Canvas.h"
#include "core/SpectrumAxis.h"

namespace {

using blockmath::ElapsedMs;
using blockmath::FrequencyLabel;
using blockmath::PeriodMs;
using blockmath::TraceX;
using blockmath::TraceY;

TEST(TraceXTest, ColumnsAreRoundedToTheNearestHalvesToEven) {
  struct Case {
    std::int32_t width, j, n;
    int column;
  };
  const Case cases[] = {
      {532, 0, 1000, 0},      //
      {532, 1, 1000, 1},      // 0.532
      {532, 125, 1000, 66},   // 66.5: the even neighbour
      {532, 375, 1000, 200},  // 199.5
      {532, 376, 1000, 200},  // 200.032
      {532, 999, 1000, 531},  // 531.468: the right frame
      {540, 125, 1000, 68},   // 67.5
      {540, 375, 1000, 202},  // 202.5
      {540, 625, 1000, 338},  // 337.5
      {540, 3, 1000, 2},      // 1.62
      {540, 999, 1000, 539},  // 539.46
      // W*j is a 32-bit product.
      {65536, 65536, 1000, 0},         // 2^32 wraps to 0
      {46341, 46341, 1000, -2147479},  // 2147488281 wraps to -2147479015
      {46341, 46341, 10, -214747902},  // -214747901.5
      {46341, 46340, 1000, 2147442},   // 2147441940 does not wrap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TraceX(c.width, c.j, c.n), c.column)
        << "W=" << c.width << " j=" << c.j << " n=" << c.n;
  }
}

// The table a trace keeps per width holds the same columns as the sample-by-sample arithmetic.
TEST(TraceColumnsTest, AreTheColumnsOfEverySampleForTheWidth) {
  for (const std::int32_t width : {1, 191, 532, 536, 540, 46341}) {
    const std::vector<int> columns = blockmath::TraceColumns(width, 1000);
    ASSERT_EQ(columns.size(), 1000u);
    for (std::int32_t j = 0; j < 1000; ++j) {
      ASSERT_EQ(columns[j], TraceX(width, j, 1000)) << "W=" << width << " j=" << j;
    }
  }
  EXPECT_TRUE(blockmath::TraceColumns(540, 0).empty());
}

TEST(TraceYTest, RowsTruncateTowardZeroAndGreaterSamplesLieLower) {
  struct Case {
    std::int32_t height;
    std::int16_t sample;
    int row;
  };
  const Case cases[] = {
      {192, 0, 96},        //
      {192, -170, 96},     // -0.996 truncates to 0
      {192, 170, 96},      // 0.996
      {192, -171, 95},     // -1.002
      {192, 171, 97},      // 1.002
      {192, -16384, 0},    // the top frame row
      {192, -16554, 0},    // the most negative sample still on the bitmap
      {192, -16555, -1},   // -97.002: one row above it
      {192, 16383, 191},   // the bottom frame row
      {192, 16384, 192},   // one row below it
      {192, -32768, -96},  //
      {192, 32767, 287},   //
      {191, 0, 95},        // H/2 truncates
      {191, -172, 94},     // -1.003 truncates to -1, not -2
      {191, 32767, 285},   // 190.994 truncates to 190
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TraceY(c.height, c.sample), c.row) << "H=" << c.height << " s=" << c.sample;
  }
}

TEST(PeriodMsTest, IsTheLow16BitsOfTheSignedDistance) {
  struct Case {
    std::uint32_t previous, now;
    std::uint16_t period;
  };
  const Case cases[] = {
      {1000, 1050, 50},               //
      {1050, 1000, 50},               // a clock that went back: the magnitude
      {0xFFFFFFE0u, 0x10u, 48},       // across the wrap
      {1000, 1000 + 65536 + 63, 63},  // 65599 ms shows modulo 65536
      {1000, 1000 + 65536, 0},        //
      {0, 70000, 4464},               // the first block, against 0
      {0, 0xFFFFFFF0u, 16},           // read signed: -16 ms away
      {0, 0x80000000u, 0},            // -2^31: its magnitude 2^31 keeps no low bits
      {0, 0x80010005u, 65531},        // 0x7FFEFFFB: the distance, not the reading
      {0x80010005u, 0, 65531},        //
      {0, 0x7FFFFFFFu, 65535},        //
      {5, 5, 0},                      //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeriodMs(c.previous, c.now), c.period) << c.previous << " -> " << c.now;
  }
}

TEST(ElapsedMsTest, IsTheUnsignedDifferenceModulo2To32) {
  struct Case {
    std::uint32_t start, now, elapsed;
  };
  const Case cases[] = {
      {10, 10, 0},          //
      {10, 26, 16},         //
      {0xFFFFFFFFu, 0, 1},  // across the wrap
      {0xFFFFFFFEu, 3, 5},  //
      {0, 70000, 70000},    // not cut to 16 bits
      {5, 3, 0xFFFFFFFEu},  // a clock that went back: modulo 2^32, no sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedMs(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
  }
}

TEST(FrequencyLabelTest, EveryBinIsItsFrequencyInWholeHertz) {
  for (int bin = 0; bin < 256; ++bin) {
    EXPECT_EQ(FrequencyLabel(bin, 20000.0, 1000), std::to_string(bin * 20)) << "bin " << bin;
  }
}

TEST(FrequencyLabelTest, HasNoDecimalsNoSeparatorsAndRoundsToTheNearest) {
  EXPECT_EQ(FrequencyLabel(1, 20000.0, 3), "6667");         // 6666.67
  EXPECT_EQ(FrequencyLabel(2, 20000.0, 3), "13333");        // 13333.33
  EXPECT_EQ(FrequencyLabel(1000, 20000.0, 1), "20000000");  // no digit grouping
}

// The axis both ways: the window's bins are 20 Hz apart and come back from their frequency exactly;
// a frequency between two bins lies between them.
TEST(SpectrumAxisTest, BinsAndHertzBothWays) {
  struct Case {
    double bin, rate;
    int count;
    double hertz;
  };
  const Case cases[] = {
      {0, 20000, 1000, 0},        {1, 20000, 1000, 20},      {50, 20000, 1000, 1000},
      {255, 20000, 1000, 5100},   {50.5, 20000, 1000, 1010}, {1, 48000, 32768, 1.46484375},
      {1, 20000, 3, 20000.0 / 3}, {-1, 20000, 1000, -20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spectrumaxis::BinHertz(c.bin, c.rate, c.count), c.hertz)
        << c.bin << " of " << c.count;
    EXPECT_DOUBLE_EQ(spectrumaxis::HertzBin(c.hertz, c.rate, c.count), c.bin) << c.hertz << " Hz";
  }
  for (int bin = 0; bin < 256; ++bin) {
    EXPECT_EQ(spectrumaxis::HertzBin(spectrumaxis::BinHertz(bin, 20000, 1000), 20000, 1000), bin);
  }
}

// ---------------------------------------------------------------------------------------------
// The canvas.

constexpr std::uint32_t kUntouched = 0xFF123456u;
constexpr std::uint32_t kPen = 0xFF008000u;
constexpr std::uint32_t kBrush = 0xFF000000u;

// A small bitmap with a margin of guard pixels on every side, so that a write outside the
// bitmap shows up in the guard (and under AddressSanitizer past the storage).
class Bitmap {
 public:
  Bitmap(int width, int height)
      : width_(width),
        height_(height),
        stride_(width + 2 * kGuard),
        pixels_(static_cast<std::size_t>(stride_) * (height + 2 * kGuard), kUntouched) {}

  PixelCanvas Canvas() {
    PixelCanvas canvas(&pixels_[kGuard * stride_ + kGuard], width_, height_, stride_);
    canvas.PenColor = kPen;
    canvas.BrushColor = kBrush;
    return canvas;
  }
  std::uint32_t At(int x, int y) const { return pixels_[(y + kGuard) * stride_ + x + kGuard]; }

  // The bitmap as text, one line per row: '#' pen, '.' brush, ' ' untouched.
  std::string Picture() const {
    std::string text;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const std::uint32_t p = At(x, y);
        text += p == kPen ? '#' : p == kBrush ? '.' : p == kUntouched ? ' ' : '?';
      }
      text += '\n';
    }
    return text;
  }
  bool GuardIntact() const {
    for (int y = -kGuard; y < height_ + kGuard; ++y) {
      for (int x = -kGuard; x < width_ + kGuard; ++x) {
        const bool inside = x >= 0 && y >= 0 && x < width_ && y < height_;
        if (!inside && At(x, y) != kUntouched) return false;
      }
    }
    return true;
  }

 private:
  static constexpr int kGuard = 2;
  int width_, height_, stride_;
  std::vector<std::uint32_t> pixels_;
};

std::string Rows(std::initializer_list<const char*> rows) {
  std::string text;
  for (const char* row : rows) (text += row) += '\n';
  return text;
}

// One line on a 6 x 4 bitmap: what it draws, that nothing lands outside, where the pen ends.
struct LineCase {
  const char* name;
  int x0, y0, x1, y1;
  std::string picture;
};

void ExpectLines(std::span<const LineCase> cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap(6, 4);
    PixelCanvas canvas = bitmap.Canvas();
    canvas.MoveTo(c.x0, c.y0);
    canvas.LineTo(c.x1, c.y1);
    EXPECT_EQ(bitmap.Picture(), c.picture);
    EXPECT_TRUE(bitmap.GuardIntact());
    EXPECT_EQ(canvas.PenX(), c.x1);
    EXPECT_EQ(canvas.PenY(), c.y1);
  }
}

TEST(PixelCanvasTest, RectangleLeavesOutItsRightAndBottomEdges) {
  Bitmap bitmap(8, 6);
  bitmap.Canvas().Rectangle(1, 1, 6, 5);
  EXPECT_EQ(bitmap.Picture(), Rows({"        ",  //
                                    " #####  ",  //
                                    " #...#  ",  //
                                    " #...#  ",  //
                                    " #####  ",  //
                                    "        "}));
  EXPECT_TRUE(bitmap.GuardIntact());
}

TEST(PixelCanvasTest, RectangleOverTheWholeBitmapFramesIt) {
  Bitmap bitmap(5, 4);
  bitmap.Canvas().Rectangle(0, 0, 5, 4);
  EXPECT_EQ(bitmap.Picture(), Rows({"#####",  //
                                    "#...#",  //
                                    "#...#",  //
                                    "#####"}));
  EXPECT_TRUE(bitmap.GuardIntact());
}

TEST(PixelCanvasTest, RectangleIsClippedAndEdgesOutsideAreNotDrawn) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;
    std::string picture;
  };
  const Case cases[] = {
      {"top left corner outside", -3, -2, 3, 3, Rows({"..#  ", "..#  ", "###  ", "     "})},
      {"bottom right corner outside", 2, 1, 9, 7, Rows({"     ", "  ###", "  #..", "  #.."})},
      {"one pixel larger than the bitmap", -1, -1, 6, 5,
       Rows({".....", ".....", ".....", "....."})},
      {"far off on every side", -2000000000, -2000000000, 2000000000, 2000000000,
       Rows({".....", ".....", ".....", "....."})},
      {"wholly outside", 5, 0, 2000000000, 4, Rows({"     ", "     ", "     ", "     "})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap(5, 4);
    bitmap.Canvas().Rectangle(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(bitmap.Picture(), c.picture);
    EXPECT_TRUE(bitmap.GuardIntact());
  }
}

TEST(PixelCanvasTest, LineLeavesOutItsEndPointAndMovesThePen) {
  const LineCase cases[] = {
      {"rightward", 0, 1, 4, 1, Rows({"      ", "####  ", "      ", "      "})},
      {"leftward", 5, 1, 1, 1, Rows({"      ", "  ####", "      ", "      "})},
      {"downward", 2, 0, 2, 3, Rows({"  #   ", "  #   ", "  #   ", "      "})},
      {"upward", 2, 3, 2, 0, Rows({"      ", "  #   ", "  #   ", "  #   "})},
      {"diagonal", 0, 0, 3, 3, Rows({"#     ", " #    ", "  #   ", "      "})},
      {"anti-diagonal", 3, 0, 0, 3, Rows({"   #  ", "  #   ", " #    ", "      "})},
      {"zero length", 2, 2, 2, 2, Rows({"      ", "      ", "      ", "      "})},
  };
  ExpectLines(cases);
}

// A line is continuous and close to the ideal one: along its longer axis it has one pixel per
// step, from the start point up to the end point (left out), each within half a pixel of the
// exact line.
TEST(PixelCanvasTest, SlopedLinesHaveOnePixelPerStepNearTheExactLine) {
  struct Case {
    int x0, y0, x1, y1;
  };
  const Case cases[] = {{0, 0, 9, 2}, {9, 5, 0, 1}, {0, 6, 9, 0}, {1, 0, 3, 6}, {4, 6, 0, 0}};
  constexpr int kWidth = 10, kHeight = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    Bitmap bitmap(kWidth, kHeight);
    PixelCanvas canvas = bitmap.Canvas();
    canvas.MoveTo(c.x0, c.y0);
    canvas.LineTo(c.x1, c.y1);
    // Walk the longer axis as "major", the other as "minor".
    const bool steep = std::abs(c.y1 - c.y0) > std::abs(c.x1 - c.x0);
    const int major0 = steep ? c.y0 : c.x0, major1 = steep ? c.y1 : c.x1;
    const int minor0 = steep ? c.x0 : c.y0, minor1 = steep ? c.x1 : c.y1;
    const int majorSize = steep ? kHeight : kWidth, minorSize = steep ? kWidth : kHeight;
    for (int major = 0; major < majorSize; ++major) {
      std::vector<int> drawn;
      for (int minor = 0; minor < minorSize; ++minor) {
        if (bitmap.At(steep ? minor : major, steep ? major : minor) == kPen) drawn.push_back(minor);
      }
      const bool crossed =
          major0 < major1 ? major0 <= major && major < major1 : major1 < major && major <= major0;
      ASSERT_EQ(drawn.size(), crossed ? 1u : 0u) << "at " << major;
      if (!crossed) continue;
      const double exact =
          minor0 + double(major - major0) * (minor1 - minor0) / double(major1 - major0);
      EXPECT_LE(std::abs(drawn[0] - exact), 0.5) << "at " << major;
    }
  }
}

TEST(PixelCanvasTest, LinesAreCutOffAtTheBitmapsEdges) {
  const LineCase cases[] = {
      {"vertical through", 2, -96, 2, 287, Rows({"  #   ", "  #   ", "  #   ", "  #   "})},
      {"vertical back up", 4, 287, 4, -96, Rows({"    # ", "    # ", "    # ", "    # "})},
      {"horizontal through", -100, 2, 100, 2, Rows({"      ", "      ", "######", "      "})},
      {"diagonal from outside", -2, -2, 3, 3, Rows({"#     ", " #    ", "  #   ", "      "})},
      {"wholly above", -5, -1, 20, -1, Rows({"      ", "      ", "      ", "      "})},
      {"wholly right", 6, -10, 6, 10, Rows({"      ", "      ", "      ", "      "})},
  };
  ExpectLines(cases);
}

// Coordinates far outside the bitmap are clipped like near ones.
TEST(PixelCanvasTest, LinesFromFarOffCoordinatesAreClippedToo) {
  const LineCase cases[] = {
      {"horizontal, a million either side", -1000000, 1, 1000000, 1,
       Rows({"      ", "######", "      ", "      "})},
      {"vertical, a million either side", 3, 1000000, 3, -1000000,
       Rows({"   #  ", "   #  ", "   #  ", "   #  "})},
      {"diagonal, a million either side", -1000000, -1000000, 1000000, 1000000,
       Rows({"#     ", " #    ", "  #   ", "   #  "})},
  };
  ExpectLines(cases);
}

// Every coordinate here is a valid int: the line's extent and its error terms do not fit one.
TEST(PixelCanvasTest, LinesBetweenCoordinatesNearTheEndsOfTheIntRangeAreClippedToo) {
  const LineCase cases[] = {
      {"horizontal, two billion either side", -2000000000, 1, 2000000000, 1,
       Rows({"      ", "######", "      ", "      "})},
      {"vertical, two billion either side", 3, 2000000000, 3, -2000000000,
       Rows({"   #  ", "   #  ", "   #  ", "   #  "})},
      {"diagonal, a billion either side", -1000000000, -1000000000, 1000000000, 1000000000,
       Rows({"#     ", " #    ", "  #   ", "   #  "})},
      {"from the far left end to the far right end", INT_MIN, 2, INT_MAX, 2,
       Rows({"      ", "      ", "######", "      "})},
  };
  ExpectLines(cases);
}

// The clipped walk draws exactly the pixels of the plain walk over the whole line: random lines
// from well outside a small bitmap, in every direction, against a step-by-step reference.
TEST(PixelCanvasTest, ClippedLinesDrawExactlyThePixelsOfTheFullWalk) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> coordinate(-60, 60);
  for (int n = 0; n < 3000; ++n) {
    const int x0 = coordinate(random), y0 = coordinate(random);
    const int x1 = coordinate(random), y1 = coordinate(random);
    Bitmap drawn(13, 9), expected(13, 9);
    PixelCanvas canvas = drawn.Canvas();
    canvas.MoveTo(x0, y0);
    canvas.LineTo(x1, y1);

    // Reference: Bresenham over the whole line, end point left out, each pixel kept if inside.
    PixelCanvas reference = expected.Canvas();
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    const bool steep = dy > dx;
    const int major = steep ? dy : dx, minor = steep ? dx : dy;
    int x = x0, y = y0, error = 2 * minor - major;
    for (int i = 0; i < major; ++i) {
      reference.MoveTo(x, y);
      reference.LineTo(x + 1, y);  // one pixel at (x, y), through the canvas's own clipping
      if (error > 0) {
        (steep ? x : y) += steep ? sx : sy;
        error -= 2 * major;
      }
      error += 2 * minor;
      (steep ? y : x) += steep ? sy : sx;
    }
    ASSERT_EQ(drawn.Picture(), expected.Picture())
        << "line (" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
    ASSERT_TRUE(drawn.GuardIntact());
  }
}

}  // namespace
