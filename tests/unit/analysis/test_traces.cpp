// The analysis window's data: trace tables written and read back value for value, the curves
// the spectrum shows and exports, and the verdict's texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis/model/TraceTable.h"
#include "analysis/model/Traces.h"
#include "analysis/model/VerdictText.h"

namespace {

using analysis::TraceTable;

// Stands for an absent level. NaN never equals itself, so the tests look for it with std::isnan or
// SameBits and not with ==.
constexpr float kNoLevel = std::numeric_limits<float>::quiet_NaN();

// Compares bytes because == would let -0.0f pass for 0.0f. Two NaNs count as the same whatever
// their payload, since a table's text need not carry it.
bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Bin i lies at i * binHz. The default step is a finite binary fraction (375/64), so its multiples
// stay exact in a double.
measure::Spectrum SpectrumOf(std::vector<float> dbfs, double binHz = 5.859375) {
  return measure::Spectrum{binHz, std::move(dbfs)};
}

TEST(AnalysisTable, ReadsBackWhatItWroteValueForValue) {
  TraceTable table;
  table.names = {"L live", "reference"};
  // Values that lose something if written with too few digits, or that lose the sign of zero. They
  // all stay within the ±400 that ParseTable accepts; the loop below takes exactly these seven.
  const float awkward[] = {-120.123456f, 1e-7f, -3.0103f, -300.0f, 0.1f, -0.0f, 399.99997f};
  for (int k = 0; k < 7; ++k) {
    // The last row gets a third added (35.15625 + 0.333...), a frequency without a short decimal
    // form, so rounding in the writer would show. The rows still ascend, as the parser demands.
    table.hz.push_back(k * 5.859375 + (k == 6 ? 1.0 / 3 : 0));
    // Changes the size on the first pass alone; it must come before the two push_backs that index
    // into it.
    table.levels.resize(2);
    table.levels[0].push_back(awkward[k]);
    // Rows 0, 3 and 6 have no level. The others take the opposite sign, so row 5 tests +0.0f here
    // beside the -0.0f of the first trace.
    table.levels[1].push_back(k % 3 == 0 ? kNoLevel : -awkward[k]);
  }
  const std::string text = analysis::TableText(table);
  EXPECT_THAT(text, testing::StartsWith("Hz,L live,reference\n0,"));
  std::string error;
  const std::optional<TraceTable> back = analysis::ParseTable(text, error);
  // Must stop the test here: everything below dereferences the result.
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->names, table.names);
  ASSERT_EQ(back->hz.size(), table.hz.size());
  for (std::size_t row = 0; row < table.hz.size(); ++row) {
    // Exact equality on purpose: the text has to carry a double's full precision.
    EXPECT_EQ(back->hz[row], table.hz[row]) << row;
    for (std::size_t t = 0; t < 2; ++t) {
      EXPECT_TRUE(SameBits(back->levels[t][row], table.levels[t][row]))
          << "trace " << t << " row " << row << ": " << back->levels[t][row];
    }
  }
}

TEST(AnalysisTable, RefusesWhatIsNotATableAndSaysWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "no header line"},
      {"Hz\n1,2\n", "line 1: the header must be"},
      {"Frequency,dB\n1,2\n", "line 1: the header must be"},
      {"Hz,a,\n1,2,3\n", "line 1: a trace without a name"},
      {"Hz,a\n", "no levels"},
      {"Hz,a\n1,2\n2\n", "line 3: 1 fields, not 2"},
      {"Hz,a\n1,2,3\n", "line 2: 3 fields, not 2"},
      {"Hz,a\nx,2\n", "line 2: not a frequency"},
      {"Hz,a\n1,-3 dB\n", "line 2: not a level"},
      {"Hz,a\n1,nan\n", "line 2: not a level"},
      // Levels no spectrum has, which would draw as spikes the height of the plot.
      {"Hz,a\n1,-3\n2,inf\n", "line 3: a level beyond \u00B1400 dBFS"},
      {"Hz,a\n1,-inf\n", "line 2: a level beyond \u00B1400 dBFS"},
      {"Hz,a\n1,-3\n2,-2\n3,3.4e38\n", "line 4: a level beyond \u00B1400 dBFS"},
      {"Hz,a\n1,-400.5\n", "line 2: a level beyond \u00B1400 dBFS"},
      {"Hz,a\n1,400.5\n", "line 2: a level beyond \u00B1400 dBFS"},
      {"Hz,a\n2,1\n2,1\n", "line 3: the frequencies do not ascend"},
      {"Hz,a\n2,1\n1,1\n", "line 3: the frequencies do not ascend"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a message left by one case cannot satisfy the next.
    std::string error;
    EXPECT_FALSE(analysis::ParseTable(c.text, error)) << c.text;
    EXPECT_THAT(error, testing::StartsWith(c.error)) << c.text;
  }
}

// A spreadsheet's "CSV UTF-8" (a byte-order mark first, Windows line ends), plus signs, empty
// levels, and levels at the ends of their range.
TEST(AnalysisTable, TakesWindowsLineEndsAByteOrderMarkPlusSignsAndEmptyLevels) {
  for (const char* start : {"", "\xEF\xBB\xBF"}) {
    std::string error;
    // The first row ends in an empty field right before \r\n: a carriage return left in it would
    // make it "not a level", and one left in the header would turn the name "b" into another. -400
    // and 400 show that both limits are themselves allowed.
    const auto table = analysis::ParseTable(
        std::string(start) + "Hz,a,b\r\n10,+1.5,\r\n20,-2,-400\r\n30,400,-300\r\n", error);
    ASSERT_TRUE(table) << error;
    EXPECT_THAT(table->names, testing::ElementsAre("a", "b"));
    EXPECT_THAT(table->hz, testing::ElementsAre(10, 20, 30));
    EXPECT_THAT(table->levels[0], testing::ElementsAre(1.5f, -2.0f, 400.0f));
    // Checked apart from the other levels because ElementsAre compares with ==, which fails on
    // NaN.
    EXPECT_TRUE(std::isnan(table->levels[1][0]));
    EXPECT_EQ(table->levels[1][1], -400.0f);
  }
}

TEST(AnalysisTable, ALevelBetweenRowsIsInterpolatedAndNoneOutsideThem) {
  // The row at 300 Hz has no level, which leaves a hole between two rows that do.
  TraceTable table{{"a"}, {100, 200, 300, 400}, {{-10, -20, kNoLevel, -40}}};
  EXPECT_EQ(table.LevelAt(0, 100), -10);
  EXPECT_EQ(table.LevelAt(0, 150), -15);
  // A quarter of the way from 100 Hz (-10) to 200 Hz (-20): -12.5, not the -17.5 of the same
  // distance from the other end.
  EXPECT_EQ(table.LevelAt(0, 125), -12.5);
  // Nine tenths of the way: -10 + 0.9 * -10 = -19.
  EXPECT_EQ(table.LevelAt(0, 190), -19);
  // Outside the rows the end level is neither held nor extended.
  EXPECT_EQ(table.LevelAt(0, 99), std::nullopt);
  EXPECT_EQ(table.LevelAt(0, 401), std::nullopt);
  EXPECT_EQ(table.LevelAt(0, 300), std::nullopt);
  // One end of this interval is absent, so there is nothing to interpolate from, even though 400
  // Hz has a level.
  EXPECT_EQ(table.LevelAt(0, 350), std::nullopt);
  // A trace index past the last one gives no level instead of reading out of bounds.
  EXPECT_EQ(table.LevelAt(1, 100), std::nullopt);
}

TEST(AnalysisTraces, EachChannelViewShowsItsCurves) {
  struct Case {
    const char* name;
    int spectra;
    analysis::ChannelView view;
    std::vector<int> shown;
    std::vector<std::string> names;
  };
  using V = analysis::ChannelView;
  // Curve numbers are fixed: 0 is L, 1 is R, 2 is L+R, 3 is L-R. The number of spectra fed can
  // overrule the view: one spectrum shows curve 0 without a name, and two have no mixes to show.
  const Case cases[] = {
      {"mono shows its one channel", 1, V::kRight, {0}, {""}},
      {"L and R", 4, V::kLeftRight, {0, 1}, {"L", "R"}},
      {"L", 4, V::kLeft, {0}, {"L"}},
      {"R", 4, V::kRight, {1}, {"R"}},
      {"L+R", 4, V::kSum, {2}, {"L+R"}},
      {"L-R", 4, V::kDifference, {3}, {"L-R"}},
      {"no mixes: L and R instead", 2, V::kSum, {0, 1}, {"L", "R"}},
  };
  for (const Case& c : cases) {
    analysis::SpectrumTraces traces;
    // Set before anything is fed, so the view must be settled against the spectra that arrive
    // later.
    traces.SetChannelView(c.view);
    traces.Feed(std::vector<measure::Spectrum>(c.spectra, SpectrumOf({-1, -2, -3})), 0.1);
    EXPECT_EQ(traces.Shown(), c.shown) << c.name;
    std::vector<std::string> names;
    for (const int curve : traces.Shown()) names.push_back(traces.CurveName(curve));
    EXPECT_EQ(names, c.names) << c.name;
  }
}

TEST(AnalysisTraces, TheExportHoldsEveryShownTraceAndTheReferenceAtTheBins) {
  analysis::SpectrumTraces traces;
  traces.SetAveraging(analysis::Averaging::kUntilReset);
  traces.SetMaxHold(true);
  traces.Feed({SpectrumOf({-10, -20, -30}, 10), SpectrumOf({-40, -50, -60}, 10)}, 0.05);
  traces.Feed({SpectrumOf({-30, -20, -10}, 10), SpectrumOf({-60, -50, -40}, 10)}, 0.10);

  // These rows fall between the bins at 0, 10 and 20 Hz, so the export has to interpolate the
  // reference onto the bins.
  const TraceTable reference{{"reference"}, {5, 15, 25}, {{-1, -2, -3}}};
  const TraceTable shown = traces.ShownTable(&reference);
  // Grouped by channel, then live, average, max, with the reference last; the indices into levels
  // below rely on this order.
  EXPECT_THAT(shown.names, testing::ElementsAre("L live", "L average", "L max", "R live",
                                                "R average", "R max", "reference"));
  EXPECT_THAT(shown.hz, testing::ElementsAre(0, 10, 20));
  EXPECT_THAT(shown.levels[0], testing::ElementsAre(-30, -20, -10));
  // The average is of powers, not decibels: -10 and -30 dB are 0.1 and 0.001, their mean 0.0505 is
  // -12.967 dB. A mean of the decibels would give -20.
  EXPECT_THAT(shown.levels[1], testing::ElementsAre(testing::FloatNear(-12.967f, 1e-3f),
                                                    testing::FloatNear(-20, 1e-4f),
                                                    testing::FloatNear(-12.967f, 1e-3f)));
  EXPECT_THAT(shown.levels[2], testing::ElementsAre(-10, -20, -10));
  EXPECT_THAT(shown.levels[5], testing::ElementsAre(-40, -50, -40));
  // The reference between its rows: nothing at 0 Hz, -1.5 at 10 Hz, -2.5 at 20 Hz.
  EXPECT_TRUE(std::isnan(shown.levels[6][0]));
  EXPECT_THAT(std::vector<float>(shown.levels[6].begin() + 1, shown.levels[6].end()),
              testing::ElementsAre(-1.5f, -2.5f));

  // Nothing is fed after these changes: the tables must follow the settings at once, from the
  // spectra already taken.
  traces.SetAveraging(analysis::Averaging::kOff);
  traces.SetMaxHold(false);
  traces.SetChannelView(analysis::ChannelView::kRight);
  EXPECT_THAT(traces.ShownTable(nullptr).names, testing::ElementsAre("R live"));
  // The average is asked for, but averaging is off, so the live trace of the one shown channel is
  // taken.
  const TraceTable live = traces.ReferenceTable(true);
  EXPECT_THAT(live.names, testing::ElementsAre("ref R"));
  EXPECT_THAT(live.levels[0], testing::ElementsAre(-60, -50, -40));
}

// The reference takes what the plot shows in front: the average while averaging (when asked
// for), else the live trace; and a table's names read as a reference's, by their channel.
TEST(AnalysisTraces, TheReferenceTakesTheAverageWhileAveragingAndNamesItsChannel) {
  analysis::SpectrumTraces traces;
  traces.SetAveraging(analysis::Averaging::kUntilReset);
  traces.Feed({SpectrumOf({-10}), SpectrumOf({-30})}, 0.05);
  traces.Feed({SpectrumOf({-20}), SpectrumOf({-30})}, 0.10);
  const TraceTable average = traces.ReferenceTable(true);
  EXPECT_THAT(average.names, testing::ElementsAre("ref L", "ref R"));
  // Powers again: (0.1 + 0.01) / 2 = 0.055, about -12.6 dB, against -15 for a mean of the
  // decibels.
  EXPECT_NEAR(average.levels[0][0], 10 * std::log10((0.1 + 0.01) / 2), 1e-4);
  EXPECT_EQ(traces.ReferenceTable(false).levels[0][0], -20);
  EXPECT_EQ(analysis::ReferenceName("L live"), "ref L live");
  // A name that already has the prefix does not get a second one.
  EXPECT_EQ(analysis::ReferenceName("ref R"), "ref R");
  EXPECT_EQ(analysis::CurveNamed("ref L live"), 0);
  EXPECT_EQ(analysis::CurveNamed("R average"), 1);
  EXPECT_EQ(analysis::CurveNamed("L-R max"), 3);
  EXPECT_EQ(analysis::CurveNamed("ref"), -1);
  // Starts with an L, yet names no channel: the first letter alone is not enough.
  EXPECT_EQ(analysis::CurveNamed("LIVE"), -1);
}

TEST(AnalysisTraces, ACurveComingIntoViewStartsItsHoldsAfresh) {
  analysis::SpectrumTraces traces;
  traces.SetMaxHold(true);
  traces.SetChannelView(analysis::ChannelView::kLeft);
  // The loud 0 here is what would show up in R's maximum below if hidden curves were held.
  traces.Feed({SpectrumOf({0}), SpectrumOf({0})}, 0.05);  // R is not shown: not held
  traces.Feed({SpectrumOf({-50}), SpectrumOf({-50})}, 0.10);
  EXPECT_THAT(traces.Max(0), testing::ElementsAre(0));
  traces.SetChannelView(analysis::ChannelView::kLeftRight);
  traces.Feed({SpectrumOf({-60}), SpectrumOf({-60})}, 0.15);
  EXPECT_THAT(traces.Max(0), testing::ElementsAre(0));
  // L keeps its 0 through the change of view, while R starts from the first spectrum fed after it
  // came into view.
  EXPECT_THAT(traces.Max(1), testing::ElementsAre(-60));
  traces.Reset();
  traces.Feed({SpectrumOf({-70}), SpectrumOf({-70})}, 0.20);
  EXPECT_THAT(traces.Max(0), testing::ElementsAre(-70));
  // Another spectrum size starts all anew.
  traces.Feed({SpectrumOf({-80, -80}), SpectrumOf({-80, -80})}, 0.25);
  // -80 lies below the -70 held before, so a hold carried over would be seen.
  EXPECT_THAT(traces.Max(0), testing::ElementsAre(-80, -80));
}

TEST(AnalysisVerdict, ReadingsReadAsTheyShouldAndAbsentOnesAsADash) {
  const std::string dash = analysis::kAbsent;
  struct Case {
    std::string text, expected;
  };
  // Rounding comes before the sign is chosen: -0.4 cents reads ±0, -0.001 dB reads 0.00 and a DC
  // of -0.0004 reads +0.000, never a negative zero. Percentages keep three significant digits, so
  // the decimals shrink as the value grows. An absent hum gives empty text, not the dash.
  const Case cases[] = {
      {analysis::FrequencyText(1000.0), "1000.00 Hz"},
      {analysis::FrequencyText(999.996), "1000.00 Hz"},
      {analysis::FrequencyText(std::nullopt), dash},
      {analysis::NoteText(measure::Note{"B5", 21.3}), "B5 +21"},
      {analysis::NoteText(measure::Note{"A4", -3.5}), "A4 -4"},
      {analysis::NoteText(measure::Note{"C#3", 0.4}), "C#3 \u00B10"},
      {analysis::NoteText(measure::Note{"C#3", -0.4}), "C#3 \u00B10"},
      {analysis::NoteText(std::nullopt), dash},
      {analysis::LevelText(-3.0103), "-3.01"},
      {analysis::LevelText(-0.001), "0.00"},
      {analysis::LevelText(3.0103), "3.01"},
      {analysis::LevelText(std::nullopt), dash},
      {analysis::DcText(0.0123), "+0.012"},
      {analysis::DcText(-0.0004), "+0.000"},
      {analysis::DcText(-1.5), "-1.500"},
      {analysis::PercentText(0.003123), "0.00312"},
      {analysis::PercentText(1.234), "1.23"},
      {analysis::PercentText(12.34), "12.3"},
      {analysis::PercentText(123.4), "123"},
      {analysis::PercentText(0.0), "0.00"},
      {analysis::PercentText(std::nullopt), dash},
      {analysis::DecibelText(-96.34), "-96.3"},
      {analysis::DecibelText(std::nullopt), dash},
      {analysis::HumText(50.0), "HUM 50 Hz"},
      {analysis::HumText(std::nullopt), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
