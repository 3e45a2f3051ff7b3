// The analysis views' axes and what they place on them, as plain arithmetic: where a frequency
// and a level lie on the screen, which grid lines and labels stand where, which pixel column
// each spectrum bin falls in, and which bin a click on the spectrum snaps a marker to. No Qt:
// positions are pixels of whatever the caller draws on (the widget's or the device's).
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace analysis {

// A frequency axis across a run of pixels: lowHz lies at `left`, highHz at `left + width`.
// Logarithmic by default; a linear one may start at 0 Hz, a logarithmic one needs lowHz > 0.
struct FrequencyAxis {
  double lowHz = 20;
  double highHz = 24000;
  bool logarithmic = true;
  double left = 0;
  double width = 1;

  // Where `hz` lies (outside the run for a frequency outside the range); on a logarithmic axis
  // 0 Hz and below lie at minus infinity.
  double X(double hz) const;
  double Hz(double x) const;
  bool operator==(const FrequencyAxis&) const = default;
};

// A level axis down a run of pixels: topDb lies at `top`, bottomDb at `top + height`.
struct LevelAxis {
  double topDb = 0;
  double bottomDb = -120;
  double top = 0;
  double height = 1;

  double Y(double db) const;
  double Db(double y) const;
  bool operator==(const LevelAxis&) const = default;
};

// A frequency as an axis label: whole hertz below 1 kHz ("20", "500"), kilohertz with at most
// two decimals above ("1k", "2.5k", "20k").
std::string FrequencyLabel(double hz);

// The frequencies the grid marks. Logarithmic: every 1..9 times a power of ten within the
// range, those at 1, 2 and 5 times major. Linear: the multiples of the label step, all major.
struct GridLine {
  double hz;
  bool major;
};
std::vector<GridLine> FrequencyGrid(const FrequencyAxis& axis, double labelStepHz);

// The step between labels of a linear axis: the smallest of 1, 2 and 5 times a power of ten
// that keeps labels `needed` pixels apart (the widest label plus a gap).
double LinearLabelStep(const FrequencyAxis& axis, double needed);

// Which major grid frequencies carry a label, each centred on its line and `widthOf` pixels wide,
// at least `gap` pixels from its neighbours and inside the axis' run widened by `overhang` on
// each side. On a logarithmic axis the powers of ten are placed first, then the 5s, then the 2s,
// each where it fits; on a linear one every major line, from the left, where it fits.
template <typename WidthOf>
std::vector<double> FrequencyLabels(const FrequencyAxis& axis, const std::vector<GridLine>& grid,
                                    WidthOf widthOf, double gap, double overhang);

// Which levels carry a label: the multiples of the smallest step of 1, 2, 5, 10, 20, 50... dB
// that keeps labels `needed` pixels apart, within the range.
std::vector<double> LevelLabels(const LevelAxis& axis, double needed);

// A level as an axis label: whole decibels ("-120", "0"), else one decimal.
std::string LevelLabel(double db);

// Where each bin of a spectrum of `bins` bins, `binHz` apart, lies on `axis` (bin 0, at 0 Hz,
// at minus infinity on a logarithmic axis).
std::vector<double> BinPositions(const FrequencyAxis& axis, double binHz, int bins);

// A trace as drawn: at most one point per pixel column, the loudest bin of those falling in it,
// from the last bin left of the run to the first right of it (so that the line reaches the
// edges). Bins at minus infinity are left out.
struct TracePoint {
  double x;
  float db;
  bool operator==(const TracePoint&) const = default;
};
void ReduceTrace(std::span<const float> db, std::span<const double> binX, double left, double right,
                 std::vector<TracePoint>& out);

// For each of `columns` one-pixel columns from axis.left on, the bins whose level it shows: the
// bins whose frequency lies in the column, or the nearest bin to its centre when none does.
struct BinRange {
  int first, last;  // inclusive
  bool operator==(const BinRange&) const = default;
};
std::vector<BinRange> ColumnBins(const FrequencyAxis& axis, double binHz, int bins, int columns);

// The bin a marker placed at `x` goes to: the loudest local maximum among the bins within
// `radius` pixels of x; when none of them is one, the bin nearest x. -1 for an empty spectrum.
// Bins at minus infinity are never chosen.
int SnapToPeak(std::span<const float> db, std::span<const double> binX, double x, double radius);

// The marker readouts: "1000.00 Hz  -3.01 dBFS" (as the verdict gives a fundamental), or
// "1000.00 Hz  below -120 dBFS" for a level under the range's bottom; and between two markers
// "Δ +500.00 Hz  -12.30 dB" (second minus first). The levels in `unit` ("dB SPL" for a spectrum
// in dB SPL).
std::string MarkerText(double hz, double db, double bottomDb = -1e300,
                       std::string_view unit = "dBFS");
std::string DeltaText(double hzFirst, double dbFirst, double hzSecond, double dbSecond);

// ---------------------------------------------------------------------------------------------

template <typename WidthOf>
std::vector<double> FrequencyLabels(const FrequencyAxis& axis, const std::vector<GridLine>& grid,
                                    WidthOf widthOf, double gap, double overhang) {
  struct Placed {
    double hz, from, to;
  };
  std::vector<Placed> placed;
  const auto tryPlace = [&](double hz) {
    const double x = axis.X(hz);
    const double half = widthOf(FrequencyLabel(hz)) / 2;
    const double from = x - half, to = x + half;
    if (from < axis.left - overhang || to > axis.left + axis.width + overhang) return;
    for (const Placed& p : placed) {
      if (from < p.to + gap && p.from < to + gap) return;
    }
    placed.push_back({hz, from, to});
  };
  if (axis.logarithmic) {
    for (const int leading : {1, 5, 2}) {
      for (const GridLine& line : grid) {
        if (!line.major) continue;
        double mantissa = line.hz;
        while (mantissa >= 10) mantissa /= 10;
        while (mantissa < 1) mantissa *= 10;
        if (static_cast<int>(mantissa + 0.5) == leading) tryPlace(line.hz);
      }
    }
  } else {
    for (const GridLine& line : grid) tryPlace(line.hz);
  }
  std::vector<double> labels;
  for (const Placed& p : placed) labels.push_back(p.hz);
  std::sort(labels.begin(), labels.end());
  return labels;
}

}  // namespace analysis
