// The spectrum's average and maximum: power averaging, exponential with the audio's time between
// frames, or over every frame until a reset; the maximum bin by bin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/model/Holds.h"
#include "analysis/model/Traces.h"

namespace {

using analysis::Averaging;
using analysis::TraceHolds;

constexpr float kSilence = -std::numeric_limits<float>::infinity();

double PowerOf(double db) {
  return std::pow(10.0, db / 10);
}
double DbOf(double power) {
  return 10 * std::log10(power);
}

TEST(AnalysisHolds, OffKeepsNoAverageButTheMaximum) {
  TraceHolds holds;
  holds.Add(std::vector<float>{-10, -50}, 0.05);
  holds.Add(std::vector<float>{-30, -20}, 0.05);
  EXPECT_TRUE(holds.Average().empty());
  EXPECT_THAT(holds.Max(), testing::ElementsAre(-10, -20));
}

// Two frames at -10 and -20 dBFS, 50 ms apart, as each kind averages them: the power mean, or
// the second weighing 1 - exp(-0.05 / tau).
TEST(AnalysisHolds, EachKindAveragesPowerAsItShould) {
  struct Case {
    Averaging averaging;
    double expected;
  };
  const double p1 = PowerOf(-10), p2 = PowerOf(-20);
  const Case cases[] = {
      {Averaging::kUntilReset, DbOf((p1 + p2) / 2)},  // -12.60, not the -15 of a mean of dB
      {Averaging::kFast, DbOf(p1 + (1 - std::exp(-0.05 / 0.125)) * (p2 - p1))},
      {Averaging::kSlow, DbOf(p1 + (1 - std::exp(-0.05 / 1.0)) * (p2 - p1))},
  };
  for (const Case& c : cases) {
    TraceHolds holds;
    holds.SetAveraging(c.averaging);
    holds.Add(std::vector<float>{-10}, 0.05);
    EXPECT_NEAR(holds.Average()[0], -10, 1e-5) << analysis::AveragingName(c.averaging);
    holds.Add(std::vector<float>{-20}, 0.05);
    EXPECT_NEAR(holds.Average()[0], c.expected, 1e-4) << analysis::AveragingName(c.averaging);
  }
}

// After a step from -60 to -20 dBFS, the fast average has come 63 % of the way in power after
// 125 ms of frames, whatever the frames' spacing; the slow one after 1 s.
TEST(AnalysisHolds, AnExponentialAverageSettlesByItsTimeConstantWhateverTheFrameRate) {
  struct Case {
    Averaging averaging;
    double tau;  // seconds
  };
  for (const auto [averaging, tau] : {Case{Averaging::kFast, 0.125}, Case{Averaging::kSlow, 1.0}}) {
    for (const int frames : {5, 25}) {
      TraceHolds holds;
      holds.SetAveraging(averaging);
      holds.Add(std::vector<float>{-60}, 0.05);
      for (int i = 0; i < frames; ++i) holds.Add(std::vector<float>{-20}, tau / frames);
      const double expected = PowerOf(-60) + (1 - std::exp(-1.0)) * (PowerOf(-20) - PowerOf(-60));
      EXPECT_NEAR(holds.Average()[0], DbOf(expected), 1e-4) << tau << " s in " << frames;
    }
  }
}

TEST(AnalysisHolds, UntilResetWeighsEveryFrameAlikeAndSilenceAsNoPower) {
  TraceHolds holds;
  holds.SetAveraging(Averaging::kUntilReset);
  for (int i = 0; i < 99; ++i) holds.Add(std::vector<float>{kSilence, -40}, 0.05);
  holds.Add(std::vector<float>{0, -40}, 10.0);  // the time between does not matter
  EXPECT_EQ(holds.AveragedFrames(), 100);
  EXPECT_NEAR(holds.Average()[0], -20, 1e-4);  // a hundredth of full power
  EXPECT_NEAR(holds.Average()[1], -40, 1e-4);

  TraceHolds silent;
  silent.SetAveraging(Averaging::kSlow);
  silent.Add(std::vector<float>{kSilence}, 0.05);
  silent.Add(std::vector<float>{kSilence}, 0.05);
  EXPECT_EQ(silent.Average()[0], kSilence);
}

TEST(AnalysisHolds, AResetOrAnotherAveragingStartsAfresh) {
  TraceHolds holds;
  holds.SetAveraging(Averaging::kSlow);
  holds.Add(std::vector<float>{-10, -10}, 0.05);
  holds.Add(std::vector<float>{-90, -90}, 0.05);
  holds.Reset();
  EXPECT_TRUE(holds.Max().empty());
  holds.Add(std::vector<float>{-50, -60}, 0.05);
  EXPECT_THAT(holds.Average(),
              testing::ElementsAre(testing::FloatNear(-50, 1e-4), testing::FloatNear(-60, 1e-4)));
  EXPECT_THAT(holds.Max(), testing::ElementsAre(-50, -60));

  holds.SetAveraging(Averaging::kFast);  // the maximum goes on
  holds.Add(std::vector<float>{-70, -30}, 0.05);
  EXPECT_THAT(holds.Average(),
              testing::ElementsAre(testing::FloatNear(-70, 1e-4), testing::FloatNear(-30, 1e-4)));
  EXPECT_THAT(holds.Max(), testing::ElementsAre(-50, -30));

  holds.Add(std::vector<float>{-20, -20, -20}, 0.05);  // another frame length
  EXPECT_THAT(holds.Max(), testing::ElementsAre(-20, -20, -20));
  EXPECT_EQ(holds.AveragedFrames(), 1);
}

// Max hold turned on starts from the next frame: the peaks from before, which the holds saw while
// the average ran, are not shown; turned off and on again, it starts anew again.
TEST(AnalysisHolds, MaxHoldTurnedOnStartsAnew) {
  const auto frame = [](float db) { return std::vector<measure::Spectrum>{{10.0, {db, db - 10}}}; };
  analysis::SpectrumTraces traces;
  traces.SetAveraging(Averaging::kSlow);
  traces.Feed(frame(-5), 0.05);  // an old peak
  traces.Feed(frame(-40), 0.10);
  EXPECT_TRUE(traces.Max(0).empty());  // off: none shown
  traces.SetMaxHold(true);
  EXPECT_TRUE(traces.Max(0).empty());  // nothing held yet
  traces.Feed(frame(-60), 0.15);
  EXPECT_THAT(traces.Max(0), testing::ElementsAre(-60, -70));
  traces.Feed(frame(-50), 0.20);
  EXPECT_THAT(traces.Max(0), testing::ElementsAre(-50, -60));
  traces.SetMaxHold(false);
  traces.Feed(frame(-30), 0.25);
  traces.SetMaxHold(true);
  traces.Feed(frame(-45), 0.30);
  EXPECT_THAT(traces.Max(0), testing::ElementsAre(-45, -55));
}

TEST(AnalysisHolds, AveragingNamesReadBack) {
  for (const Averaging a :
       {Averaging::kOff, Averaging::kFast, Averaging::kSlow, Averaging::kUntilReset}) {
    EXPECT_EQ(analysis::AveragingFromName(analysis::AveragingName(a)), a);
  }
  EXPECT_EQ(analysis::AveragingFromName("medium"), std::nullopt);
}

}  // namespace
