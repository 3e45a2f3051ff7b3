// The analysis views' axes: positions, grid lines, labels, the trace as drawn, the spectrogram's
// columns and where a click puts a marker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/model/Scale.h"

namespace {

using analysis::FrequencyAxis;
using analysis::LevelAxis;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Labels of 6 pixels a character, as a fixed-pitch font would have them.
double SixPerCharacter(const std::string& text) {
  // Counts bytes, which equal characters here because the labels are plain ASCII: "2.5k" measures
  // 24 pixels. The expected label lists below depend on these widths.
  return 6.0 * static_cast<double>(text.size());
}

FrequencyAxis LogAxis(double width) {
  return FrequencyAxis{20, 24000, true, 50, width};
}

TEST(AnalysisAxes, ALogarithmicAxisSpreadsEqualRatiosEvenly) {
  const FrequencyAxis axis = LogAxis(800);
  EXPECT_DOUBLE_EQ(axis.X(20), 50);
  EXPECT_DOUBLE_EQ(axis.X(24000), 850);
  // The geometric mean of the two ends, about 693 Hz, lies halfway along: 50 + 800 / 2.
  EXPECT_NEAR(axis.X(std::sqrt(20.0 * 24000)), 450, 1e-9);
  EXPECT_NEAR(axis.X(200) - axis.X(20), axis.X(2000) - axis.X(200), 1e-9);
  // Zero has no logarithm, so it lies infinitely far to the left. Code that uses positions has to
  // cope with that, as the trace and marker tests below check for bin 0.
  EXPECT_EQ(axis.X(0), -kInf);
  for (const double hz : {20.0, 31.5, 1000.0, 23999.0}) EXPECT_NEAR(axis.Hz(axis.X(hz)), hz, 1e-9);
}

TEST(AnalysisAxes, ALinearAxisAndTheLevelAxisAreStraightLines) {
  // 24000 Hz over 480 pixels is 50 Hz a pixel, so 12 kHz stands at 10 + 240.
  const FrequencyAxis axis{0, 24000, false, 10, 480};
  EXPECT_DOUBLE_EQ(axis.X(0), 10);
  EXPECT_DOUBLE_EQ(axis.X(12000), 250);
  EXPECT_DOUBLE_EQ(axis.Hz(490), 24000);
  // Level falls as y grows: 120 dB over 240 pixels is 2 pixels a dB from y = 20, so y = 80 reads
  // -(80 - 20) / 2 = -30 dB.
  const LevelAxis level{0, -120, 20, 240};
  EXPECT_DOUBLE_EQ(level.Y(0), 20);
  EXPECT_DOUBLE_EQ(level.Y(-120), 260);
  EXPECT_DOUBLE_EQ(level.Y(-60), 140);
  EXPECT_DOUBLE_EQ(level.Db(80), -30);
}

TEST(AnalysisAxes, FrequencyLabelsReadInHertzThenKilohertz) {
  // From 1000 Hz on, the value is divided by 1000 and shown with at most two decimals and no
  // trailing zeros: 1234.5 gives 1.23k, 2500 gives 2.5k.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},       {20, "20"},      {500, "500"},   {999, "999"},   {1000, "1k"},
      {2500, "2.5k"}, {1250, "1.25k"}, {20000, "20k"}, {24000, "24k"}, {1234.5, "1.23k"},
  };
  for (const auto& [hz, text] : cases) EXPECT_EQ(analysis::FrequencyLabel(hz), text) << hz;
}

TEST(AnalysisAxes, TheLogarithmicGridMarksOneToNineTimesEachDecade) {
  const std::vector<analysis::GridLine> grid = analysis::FrequencyGrid(LogAxis(800), 0);
  std::vector<double> major, minor;
  // One, two and five times a power of ten are major, the other multiples minor. Both lists keep
  // the grid's order, so ElementsAre also checks that the lines come in rising frequency.
  for (const auto& line : grid) (line.major ? major : minor).push_back(line.hz);
  EXPECT_THAT(major, testing::ElementsAre(20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000));
  EXPECT_THAT(minor, testing::ElementsAre(30, 40, 60, 70, 80, 90, 300, 400, 600, 700, 800, 900,
                                          3000, 4000, 6000, 7000, 8000, 9000));
}

TEST(AnalysisAxes, FrequencyLabelsGiveWayWhereTheyWouldTouch) {
  struct Case {
    const char* name;
    FrequencyAxis axis;
    std::vector<double> labels;
  };
  // At 200 pixels a decade takes about 65. "1k" is centred near 160.4 and "2k" near 179.9, each 12
  // wide, which leaves 7.5 pixels between them, short of the 8 passed below, so 2000 is dropped.
  // "20" clears "100" by about 30 pixels and stays; at width 90 only about 5 remain and it goes
  // too.
  const Case cases[] = {
      {"a wide axis: every major line",
       LogAxis(800),
       {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
      {"narrow: the powers of ten first, the rest where they fit",
       LogAxis(200),
       {20, 100, 1000, 10000}},
      {"very narrow", LogAxis(90), {100, 1000, 10000}},
      {"at 44.1 kHz the last label is 20k",
       FrequencyAxis{20, 22050, true, 0, 800},
       {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
  };
  for (const Case& c : cases) {
    const auto grid = analysis::FrequencyGrid(c.axis, 0);
    EXPECT_EQ(analysis::FrequencyLabels(c.axis, grid, SixPerCharacter, 8, 10), c.labels) << c.name;
  }
}

TEST(AnalysisAxes, ALinearAxisLabelsMultiplesOfAStepThatFits) {
  struct Case {
    double width, needed, step;
    std::vector<double> labels;
  };
  // The step is the smallest of the 1-2-5 series that covers the needed pixels. At width 800 a
  // pixel is 30 Hz, so 40 pixels are 1200 Hz and the step is 2000; at width 300 they are 3200 Hz
  // and it is 5000.
  const Case cases[] = {
      {800,
       40,
       2000,
       {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000}},
      {300, 40, 5000, {0, 5000, 10000, 15000, 20000}},
      {2000, 30, 500, {}},  // only the step asked
  };
  for (const Case& c : cases) {
    const FrequencyAxis axis{0, 24000, false, 0, c.width};
    const double step = analysis::LinearLabelStep(axis, c.needed);
    EXPECT_DOUBLE_EQ(step, c.step) << c.width;
    // An empty list means that only the step is checked, not that no labels are expected.
    if (c.labels.empty()) continue;
    const auto grid = analysis::FrequencyGrid(axis, step);
    EXPECT_EQ(analysis::FrequencyLabels(axis, grid, SixPerCharacter, 4, 20), c.labels) << c.width;
  }
}

TEST(AnalysisAxes, LevelLabelsStandAStepApartThatFits) {
  struct Case {
    double height, needed;
    std::vector<double> labels;
  };
  // Here too the step is rounded up: 20 pixels of 400 are 6 dB, giving 10; of 200, 12 dB, giving
  // 20; of 100, 24 dB, giving 50. Labels are multiples of the step, so the axis end at -120 has
  // none in the last case.
  const Case cases[] = {
      {400, 20, {-120, -110, -100, -90, -80, -70, -60, -50, -40, -30, -20, -10, 0}},
      {200, 20, {-120, -100, -80, -60, -40, -20, 0}},
      {100, 20, {-100, -50, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::LevelLabels(LevelAxis{0, -120, 0, c.height}, c.needed), c.labels)
        << c.height;
  }
  // At 20 pixels a dB, a 1 dB step is exactly the space needed, and an exact fit is enough.
  EXPECT_EQ(analysis::LevelLabels(LevelAxis{-20, -35, 0, 300}, 20),
            (std::vector<double>{-35, -34, -33, -32, -31, -30, -29, -28, -27, -26, -25, -24, -23,
                                 -22, -21, -20}));
  EXPECT_EQ(analysis::LevelLabel(-120), "-120");
  EXPECT_EQ(analysis::LevelLabel(0), "0");
  EXPECT_EQ(analysis::LevelLabel(-2.5), "-2.5");
}

// A trace of 8 bins 10 Hz apart: at 5 pixels a bin every bin is kept; at half a pixel a bin two
// share each column and the louder stands for both.
TEST(AnalysisAxes, ATraceKeepsTheLoudestBinOfEachColumnAndReachesBothEdges) {
  const std::vector<float> db = {-50, -40, -10, -30, -60, -70, -20, -90};
  struct Case {
    const char* name;
    FrequencyAxis axis;
    double left, right;
    std::vector<analysis::TracePoint> points;
  };
  // A kept point has its own bin's x, not the column's: bins at 0 and 0.5 share column 0, and the
  // louder gives {0.5, -40}. In the cut case the bins at 10 and 25 lie outside 12 to 22 but are
  // kept, so that the drawn line reaches both edges.
  const Case cases[] = {
      {"one bin a column",
       FrequencyAxis{0, 70, false, 0, 35},
       0,
       35,
       {{0, -50}, {5, -40}, {10, -10}, {15, -30}, {20, -60}, {25, -70}, {30, -20}, {35, -90}}},
      {"two bins a column",
       FrequencyAxis{0, 70, false, 0, 3.5},
       0,
       3.5,
       {{0.5, -40}, {1, -10}, {2, -60}, {3, -20}}},
      {"cut at both ends: one bin beyond each",
       FrequencyAxis{0, 70, false, 0, 35},
       12,
       22,
       {{10, -10}, {15, -30}, {20, -60}, {25, -70}}},
      {"logarithmic: bin 0 left out", FrequencyAxis{10, 70, true, 0, 100}, 0, 100, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = analysis::BinPositions(c.axis, 10, static_cast<int>(db.size()));
    std::vector<analysis::TracePoint> points;
    analysis::ReduceTrace(db, x, c.left, c.right, points);
    // The logarithmic positions are not round numbers, so only the count and the first point are
    // checked. Seven of the eight bins remain, beginning with bin 1 at -40 dB.
    if (c.axis.logarithmic) {
      ASSERT_EQ(points.size(), db.size() - 1) << c.name;
      EXPECT_EQ(points.front().db, -40) << c.name;
      continue;
    }
    EXPECT_EQ(points, c.points) << c.name;
  }
}

TEST(AnalysisAxes, EachSpectrogramColumnShowsTheBinsInItOrTheNearest) {
  struct Case {
    const char* name;
    FrequencyAxis axis;
    double binHz;
    int bins, columns;
    std::vector<analysis::BinRange> ranges;
  };
  // Ranges include both ends, and a bin on a column's lower edge belongs to that column: 100 Hz
  // opens the second. Bin 16, at 400 Hz, lies on the axis's right end and falls in no column. An
  // empty column takes the bin nearest its middle: 10 to 20 Hz takes the one at 25, not the one at
  // 0.
  const Case cases[] = {
      // 100 Hz a column, bins 25 Hz apart: bins at 0, 25, 50, 75 in the first column.
      {"four bins a column",
       FrequencyAxis{0, 400, false, 0, 4},
       25,
       17,
       4,
       {{0, 3}, {4, 7}, {8, 11}, {12, 15}}},
      // 10 Hz a column, bins 25 Hz apart: most columns hold no bin.
      {"wider bins than columns",
       FrequencyAxis{0, 60, false, 0, 6},
       25,
       3,
       6,
       {{0, 0}, {1, 1}, {1, 1}, {1, 1}, {2, 2}, {2, 2}}},
      {"past the last bin: the last",
       FrequencyAxis{0, 100, false, 0, 2},
       25,
       2,
       2,
       {{0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::ColumnBins(c.axis, c.binHz, c.bins, c.columns), c.ranges) << c.name;
  }
}

// Markers snap to peaks. The spectrum: bins one pixel apart, peaks at bins 10 (-20 dB), 14
// (-30 dB) and 30 (-5 dB) over a floor sloping from -100 to -90.
TEST(AnalysisMarkers, AClickSnapsToTheLoudestPeakWithinTheRadiusElseTheNearestBin) {
  std::vector<float> db(40);
  std::vector<double> x(40);
  for (int k = 0; k < 40; ++k) {
    db[k] = -100.0f + k * 0.25f;
    x[k] = 100 + k;
  }
  db[10] = -20;
  db[14] = -30;
  db[30] = -5;
  struct Case {
    const char* name;
    double x, radius;
    int bin;
  };
  // The reach includes its ends: 124 with radius 6 just touches the peak at 130. With radius 2 the
  // loudest bin in reach is 26, but bin 27 beyond it is louder still, so it is no peak and the
  // nearest bin wins. Bin 39 has no right neighbour and needs only to exceed bin 38.
  const Case cases[] = {
      {"on a peak", 110, 4, 10},
      {"beside a peak", 112.4, 4, 10},
      {"between two peaks: the louder", 113, 4, 10},
      {"only the quieter in reach", 116, 3, 14},
      {"no peak in reach: the nearest bin", 120.3, 3, 20},
      {"on the rising floor the top of the reach is no peak", 124, 2, 24},
      {"a wider reach finds the loud one", 124, 6, 30},
      {"left of every bin", 50, 4, 0},
      {"the last bin is a peak on its own side", 139, 1, 39},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::SnapToPeak(db, x, c.x, c.radius), c.bin) << c.name;
  }
  // Without bins there is nothing to choose, and the result is -1.
  EXPECT_EQ(analysis::SnapToPeak({}, {}, 10, 4), -1);
}

TEST(AnalysisMarkers, ASnapNeverChoosesABinAtMinusInfinity) {
  const FrequencyAxis axis{10, 1000, true, 0, 100};
  const std::vector<double> x = analysis::BinPositions(axis, 10, 4);  // bin 0 at minus infinity
  const std::vector<float> db = {0, -50, -60, -70};
  // Bin 0 is the loudest, but it is infinitely far from the click; bin 1, at x = 0, is 5 pixels
  // away.
  EXPECT_EQ(analysis::SnapToPeak(db, x, -5, 10), 1);
}

TEST(AnalysisMarkers, ReadoutsAndDeltas) {
  EXPECT_EQ(analysis::MarkerText(1000, -3.0103), "1000.00 Hz  -3.01 dBFS");
  // A level that rounds to zero loses its minus sign.
  EXPECT_EQ(analysis::MarkerText(23.4375, -0.004), "23.44 Hz  0.00 dBFS");
  // The third argument is the floor: a lower level is not given as a number, only as below that
  // floor.
  EXPECT_EQ(analysis::MarkerText(1002, -191.7, -120), "1002.00 Hz  below -120 dBFS");
  EXPECT_EQ(analysis::MarkerText(1000, 74.004, -30, "dB SPL"), "1000.00 Hz  74.00 dB SPL");
  EXPECT_EQ(analysis::MarkerText(1000, -40, -30, "dB SPL"), "1000.00 Hz  below -30 dB SPL");
  struct Case {
    double f1, l1, f2, l2;
    const char* text;
  };
  // Differences are the second marker minus the first: -63.26 - (-3) = -60.26. A rise carries a
  // plus sign, and zero carries none.
  const Case cases[] = {
      {1000, -3, 2000, -63.26, "\u0394 +1000.00 Hz  -60.26 dB"},
      {2000, -63.26, 1000, -3, "\u0394 -1000.00 Hz  +60.26 dB"},
      {50, -40, 50, -40, "\u0394 0.00 Hz  0.00 dB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::DeltaText(c.f1, c.l1, c.f2, c.l2), c.text);
  }
}

}  // namespace
