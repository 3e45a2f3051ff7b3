// Fractional-octave smoothing: a band of 1/b octave centred on each bin, averaged over power. The
// bands are found here from their definition (the bins whose frequencies lie within ±1/(2b)
// octave), not from the smoother's own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/model/Smoothing.h"

namespace {

constexpr float kNoPower = -std::numeric_limits<float>::infinity();
constexpr int kSmoothedBins = 2049;
constexpr int kFractions[] = {3, 6, 12, 24};

// Whether bin k's band (centred on k) holds bin `at`.
bool BandHolds(int k, int at, int fraction) {
  const double edge = std::pow(2.0, 1.0 / (2 * fraction));
  return at >= k / edge - 1e-9 && at <= k * edge + 1e-9;
}

int BandBins(int k, int bins, int fraction) {
  int n = 0;
  for (int j = 1; j < bins; ++j) n += BandHolds(k, j, fraction) ? 1 : 0;
  return n;
}

TEST(AnalysisSmoothing, AFlatSpectrumStaysFlatToItsEnds) {
  analysis::OctaveSmoother smoother;
  std::vector<float> out;
  for (const int fraction : kFractions) {
    smoother.Smooth(std::vector<float>(kSmoothedBins, -40.0f), fraction, out);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kSmoothedBins));
    for (int k = 0; k < kSmoothedBins; ++k)
      ASSERT_NEAR(out[k], -40, 1e-4) << fraction << " bin " << k;
  }
}

// A tone in one bin over silence spreads to exactly the bins whose bands hold it, each reading
// its power over the bins of its band; summed, they give back the tone's power. Near the top the
// bands end with the spectrum.
TEST(AnalysisSmoothing, AOneBinToneSpreadsOverItsBandWithItsPowerKept) {
  analysis::OctaveSmoother smoother;
  std::vector<float> out;
  for (const int fraction : kFractions) {
    for (const int tone : {300, 1500, kSmoothedBins - 1}) {
      SCOPED_TRACE(testing::Message() << "1/" << fraction << " octave, tone at bin " << tone);
      std::vector<float> in(kSmoothedBins, kNoPower);
      in[tone] = 0;
      smoother.Smooth(in, fraction, out);
      double power = 0;
      for (int k = 0; k < kSmoothedBins; ++k) {
        if (!BandHolds(k, tone, fraction) || k == 0) {
          ASSERT_EQ(out[k], kNoPower) << "bin " << k;
          continue;
        }
        ASSERT_NEAR(out[k], -10 * std::log10(BandBins(k, kSmoothedBins, fraction)), 1e-4)
            << "bin " << k;
        power += std::pow(10.0, out[k] / 10);
      }
      // The spread's sum is the tone's power, but for the bands' whole numbers of bins: within
      // two bins' share of the tone's band.
      if (tone < kSmoothedBins - 1) {
        const double share = 2.0 / BandBins(tone, kSmoothedBins, fraction);
        EXPECT_NEAR(10 * std::log10(power), 0, 10 * std::log10(1 + share));
      }
    }
  }
}

// A quiet floor beside a loud tone reads its own level outside the tone's bands: the sums are
// not differences of running totals, whose rounding would be the tone's.
TEST(AnalysisSmoothing, AQuietFloorBesideALoudToneKeepsItsLevel) {
  analysis::OctaveSmoother smoother;
  std::vector<float> in(kSmoothedBins, -200.0f), out;
  in[100] = 20;
  smoother.Smooth(in, 3, out);
  for (int k = 1; k < kSmoothedBins; ++k) {
    if (BandHolds(k, 100, 3)) continue;
    ASSERT_NEAR(out[k], -200, 0.01) << "bin " << k;
  }
}

TEST(AnalysisSmoothing, OffAndBinZeroAreLeftAsTheyAre) {
  analysis::OctaveSmoother smoother;
  std::vector<float> in = {-3, kNoPower, -50, -10}, out;
  smoother.Smooth(in, 0, out);
  EXPECT_EQ(out, in);
  smoother.Smooth(in, 3, out);
  EXPECT_EQ(out[0], -3);
  EXPECT_EQ(analysis::SmoothingFromName("1/12"), 12);
  EXPECT_EQ(analysis::SmoothingFromName("1/5"), std::nullopt);
}

}  // namespace
