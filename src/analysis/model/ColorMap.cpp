/*
 * Builds a table of 256 colours spaced evenly along a curve through OKLab, and turns decibels into
 * indices to it. Built samples the curve, measures its length, places the entries at equal
 * distances and packs each as opaque sRGB. ColorMap does this once and hands out the same table
 * afterwards. ToOkLab goes the other way, from a packed colour to OKLab.
 */
#include "analysis/model/ColorMap.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace analysis {

namespace {

struct Linear {
  double r, g, b;
};

// OKLab to linear sRGB (Björn Ottosson's published matrices).
Linear FromOkLab(const OkLab& c) {
  const double l = std::pow(c.L + 0.3963377774 * c.a + 0.2158037573 * c.b, 3);
  const double m = std::pow(c.L - 0.1055613458 * c.a - 0.0638541728 * c.b, 3);
  const double s = std::pow(c.L - 0.0894841775 * c.a - 1.2914855480 * c.b, 3);
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool InGamut(const Linear& c) {
  // Allows for rounding in the matrices, so that a colour on the very edge still counts as inside;
  // Encoded clamps the tiny excess.
  constexpr double e = 1e-7;
  return c.r >= -e && c.r <= 1 + e && c.g >= -e && c.g <= 1 + e && c.b >= -e && c.b <= 1 + e;
}

double Encoded(double linear) {  // the sRGB transfer curve
  linear = std::clamp(linear, 0.0, 1.0);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

double Decoded(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

std::uint32_t Packed(const Linear& c) {
  const auto byte = [](double v) {
    return static_cast<std::uint32_t>(std::lround(Encoded(v) * 255));
  };
  return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// The path, t from 0 to 1: lightness rising, hue turning, chroma dipping in the middle (where the
// gamut is narrowest) and cut back to what sRGB can show.
OkLab PathPoint(double t) {
  const double L = 0.25 + 0.70 * t;
  const double hue = (300 - 195 * t) * std::numbers::pi / 180;
  // Gives 0.14 at the start, 0.11 in the middle and 0.18 at the end, before any cutting back.
  double chroma = 0.14 - 0.05 * std::sin(std::numbers::pi * t) + 0.04 * t;
  OkLab c{L, chroma * std::cos(hue), chroma * std::sin(hue)};
  // Lightness and hue are held while chroma falls in small steps, so the even rise in lightness
  // survives. At zero the colour is a grey, which ends the loop at the latest.
  while (!InGamut(FromOkLab(c)) && chroma > 0) {
    chroma = std::max(0.0, chroma - 0.0005);
    c = {L, chroma * std::cos(hue), chroma * std::sin(hue)};
  }
  return c;
}

std::array<std::uint32_t, 256> Built() {
  // The path finely sampled, then the entries placed at equal distances along it.
  constexpr int kSamples = 4096;
  std::vector<OkLab> points(kSamples + 1);
  std::vector<double> along(kSamples + 1, 0);
  for (int i = 0; i <= kSamples; ++i) {
    points[i] = PathPoint(static_cast<double>(i) / kSamples);
    if (i > 0) {
      along[i] =
          along[i - 1] + std::hypot(points[i].L - points[i - 1].L, points[i].a - points[i - 1].a,
                                    points[i].b - points[i - 1].b);
    }
  }
  std::array<std::uint32_t, 256> table{};
  int i = 0;
  for (int entry = 0; entry < 256; ++entry) {
    // Entry 0 falls on the path's start and entry 255 on its end. The distance wanted never falls,
    // so i carries on from the entry before, and its limit keeps i + 1 within the samples.
    const double wanted = along[kSamples] * entry / 255;
    while (i < kSamples - 1 && along[i + 1] < wanted) ++i;
    const double span = along[i + 1] - along[i];
    // Two equal samples would make the span zero; the first is then taken as it is.
    const double f = span > 0 ? std::clamp((wanted - along[i]) / span, 0.0, 1.0) : 0;
    const OkLab c{points[i].L + f * (points[i + 1].L - points[i].L),
                  points[i].a + f * (points[i + 1].a - points[i].a),
                  points[i].b + f * (points[i + 1].b - points[i].b)};
    table[entry] = Packed(FromOkLab(c));
  }
  return table;
}

}  // namespace

const std::array<std::uint32_t, 256>& ColorMap() {
  static const std::array<std::uint32_t, 256> table = Built();
  return table;
}

int ColorIndex(float db, double bottomDb, double topDb) {
  if (!(db > bottomDb) || !(topDb > bottomDb)) return 0;  // NaN and minus infinity too
  // Example: from -120 to 0 dB, -60 gives 0.5 and index 128. At the top t is 1 and would give 256,
  // so the result is held at 255, as for anything louder.
  const double t = (db - bottomDb) / (topDb - bottomDb);
  return static_cast<int>(std::min(255.0, std::floor(t * 256)));
}

// The top byte is ignored, so colours with and without alpha give the same result.
OkLab ToOkLab(std::uint32_t rgb) {
  const double r = Decoded(((rgb >> 16) & 0xFF) / 255.0);
  const double g = Decoded(((rgb >> 8) & 0xFF) / 255.0);
  const double b = Decoded((rgb & 0xFF) / 255.0);
  const double l = std::cbrt(0.4122214708 * r + 0.5363137081 * g + 0.0514459609 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969644 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

}  // namespace analysis
