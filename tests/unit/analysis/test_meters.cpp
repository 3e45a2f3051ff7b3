// The meter views' arithmetic: the 1 s LAeq from the meter's running total, the bar's peak hold,
// loudness against a target, and the texts of levels and times.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "analysis/model/Meters.h"

namespace {

// The meter's LAeq since the start after each tenth of a second of a level that is -20 dB for
// the first second, -30 for the next, then digital silence: the mean of the powers so far.
TEST(AnalysisSecondLeq, GivesEachWholeSecondsLeqFromTheRunningTotal) {
  analysis::SecondLeq leq;
  double energy = 0;
  std::vector<std::optional<double>> seconds;
  for (int tenth = 1; tenth <= 30; ++tenth) {
    const double level = tenth <= 10 ? -20 : tenth <= 20 ? -30 : -400;
    if (level > -400) energy += 0.1 * std::pow(10, level / 10);
    const double t = 0.1 * tenth;
    const std::optional<double> total =
        energy > 0 ? std::optional<double>(10 * std::log10(energy / t)) : std::nullopt;
    std::optional<double> second;
    if (leq.Add(total, t, second)) seconds.push_back(second);
  }
  ASSERT_EQ(seconds.size(), 3u);
  ASSERT_TRUE(seconds[0] && seconds[1]);
  EXPECT_NEAR(*seconds[0], -20, 1e-9);
  EXPECT_NEAR(*seconds[1], -30, 1e-9);
  EXPECT_FALSE(seconds[2]) << "a second of digital silence has no Leq";
  // A reset: the total starts again, and so does the second.
  std::optional<double> second;
  EXPECT_FALSE(leq.Add(-40.0, 0.5, second));
  EXPECT_TRUE(leq.Add(-40.0, 1.0, second));
  ASSERT_TRUE(second);
  EXPECT_NEAR(*second, -40, 1e-9);
}

TEST(AnalysisPeakHold, HoldsTheHighestLevelForTwoSeconds) {
  analysis::PeakHold hold;
  hold.Add(-10.0, 0.1);
  hold.Add(-30.0, 1.0);
  EXPECT_EQ(hold.Held(), -10.0);
  hold.Add(-5.0, 1.5);  // higher: at once
  EXPECT_EQ(hold.Held(), -5.0);
  hold.Add(-30.0, 3.4);
  EXPECT_EQ(hold.Held(), -5.0);
  hold.Add(-30.0, 3.6);  // the mark is older than 2 s
  EXPECT_EQ(hold.Held(), -30.0);
  hold.Add(std::nullopt, 6.0);
  EXPECT_FALSE(hold.Held());
}

TEST(AnalysisLoudnessTarget, IsOnWithinItsToleranceEndsIncluded) {
  struct Case {
    std::optional<double> lufs;
    analysis::TargetState state;
  };
  const Case cases[] = {
      {std::nullopt, analysis::TargetState::kNone}, {-24.01, analysis::TargetState::kUnder},
      {-24.0, analysis::TargetState::kOn},          {-23.0, analysis::TargetState::kOn},
      {-22.0, analysis::TargetState::kOn},          {-21.99, analysis::TargetState::kOver},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::StateOf(c.lufs, -23, 1), c.state) << c.lufs.value_or(0);
  }
}

TEST(AnalysisMeterTexts, LevelsWithOneDecimalTimesAsHoursMinutesSeconds) {
  EXPECT_EQ(analysis::MeterLevelText(63.249), "63.2");
  EXPECT_EQ(analysis::MeterLevelText(-0.04), "0.0");
  EXPECT_EQ(analysis::MeterLevelText(std::nullopt), "\u2014");
  EXPECT_EQ(analysis::ElapsedText(7.9), "0:00:07");
  EXPECT_EQ(analysis::ElapsedText(5025), "1:23:45");
  EXPECT_EQ(analysis::ElapsedText(108000), "30:00:00");
}

}  // namespace
