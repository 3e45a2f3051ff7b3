// The frequency weightings: the analytic curves against IEC 61672-1's tabulated values, and the
// digital filters against the curves within the class 1 limits of its Table 3.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "measure/Weighting.h"
#include "meter_signals.h"

using measure::FrequencyWeighting;
using measure::WeightingDb;
using measure::WeightingFilter;
using meter_test::BandHz;
using meter_test::ClassOneBands;

namespace {

const char* Name(FrequencyWeighting w) {
  switch (w) {
    case FrequencyWeighting::kA:
      return "A";
    case FrequencyWeighting::kC:
      return "C";
    case FrequencyWeighting::kZ:
      return "Z";
  }
  return "?";
}

// The gain of `filter` for a steady sine at `hz`, in dB: the output's mean square against the
// input's over the same whole cycles (at least a second of them), after half a second for the
// filter to settle.
double MeasuredGainDb(WeightingFilter& filter, double rateHz, double hz) {
  const double cycles = std::ceil(hz);
  const std::size_t from = static_cast<std::size_t>(std::llround(0.5 * rateHz));
  const std::size_t count = static_cast<std::size_t>(std::llround(cycles * rateHz / hz));
  const std::vector<float> in =
      meter_test::Sine(rateHz, hz, 0.5, static_cast<double>(from + count) / rateHz);
  std::vector<float> out(in.size());
  filter.Process(in.data(), out.data(), in.size());
  double sumIn = 0, sumOut = 0;
  for (std::size_t i = from; i < in.size(); ++i) {
    sumIn += static_cast<double>(in[i]) * in[i];
    sumOut += static_cast<double>(out[i]) * out[i];
  }
  return 10 * std::log10(sumOut / sumIn);
}

}  // namespace

TEST(Weighting, AnalyticCurvesReadTheStandardsNominalValues) {
  struct Case {
    FrequencyWeighting w;
    int n;  // the frequency 1000 * 10^(0.1 (n - 30))
    double nominalDb;
  };
  const Case cases[] = {
      {FrequencyWeighting::kA, 10, -70.4}, {FrequencyWeighting::kA, 15, -39.4},
      {FrequencyWeighting::kA, 18, -26.2}, {FrequencyWeighting::kA, 20, -19.1},
      {FrequencyWeighting::kA, 21, -16.1}, {FrequencyWeighting::kA, 24, -8.6},
      {FrequencyWeighting::kA, 27, -3.2},  {FrequencyWeighting::kA, 30, 0.0},
      {FrequencyWeighting::kA, 33, 1.2},   {FrequencyWeighting::kA, 36, 1.0},
      {FrequencyWeighting::kA, 39, -1.1},  {FrequencyWeighting::kA, 40, -2.5},
      {FrequencyWeighting::kA, 42, -6.6},  {FrequencyWeighting::kA, 43, -9.3},
      {FrequencyWeighting::kC, 10, -14.3}, {FrequencyWeighting::kC, 15, -3.0},
      {FrequencyWeighting::kC, 18, -0.8},  {FrequencyWeighting::kC, 20, -0.3},
      {FrequencyWeighting::kC, 24, 0.0},   {FrequencyWeighting::kC, 30, 0.0},
      {FrequencyWeighting::kC, 33, -0.2},  {FrequencyWeighting::kC, 36, -0.8},
      {FrequencyWeighting::kC, 39, -3.0},  {FrequencyWeighting::kC, 40, -4.4},
      {FrequencyWeighting::kC, 42, -8.5},  {FrequencyWeighting::kC, 43, -11.2},
      {FrequencyWeighting::kZ, 10, 0.0},   {FrequencyWeighting::kZ, 43, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.w)) + " at " + std::to_string(BandHz(c.n)) + " Hz");
    EXPECT_NEAR(WeightingDb(c.w, BandHz(c.n)), c.nominalDb, 0.1);
  }
  // The normalisation is exact, not the rounded -2.000 and -0.062 dB.
  EXPECT_NEAR(WeightingDb(FrequencyWeighting::kA, 1000), 0, 1e-12);
  EXPECT_NEAR(WeightingDb(FrequencyWeighting::kC, 1000), 0, 1e-12);
}

// A steady sine at each of the 34 frequencies through the filter: its gain minus the analytic
// curve within the class 1 limits, and the gain as ResponseDb says.
class WeightingClassOne
    : public testing::TestWithParam<std::tuple<FrequencyWeighting, double /* rateHz */>> {};

TEST_P(WeightingClassOne, SineGainKeepsToTheCurveWithinTheLimitsAtEveryFrequency) {
  const auto [w, rateHz] = GetParam();
  const std::vector<meter_test::Band> bands = ClassOneBands();
  ASSERT_EQ(bands.size(), 34u);
  for (const meter_test::Band& band : bands) {
    SCOPED_TRACE(std::to_string(band.hz) + " Hz");
    WeightingFilter filter(w, rateHz);
    const double gain = MeasuredGainDb(filter, rateHz, band.hz);
    const double deviation = gain - WeightingDb(w, band.hz);
    EXPECT_LE(deviation, band.upper);
    EXPECT_GE(deviation, band.lower);
    EXPECT_NEAR(gain, filter.ResponseDb(band.hz), 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, WeightingClassOne,
                         testing::Combine(testing::Values(FrequencyWeighting::kA,
                                                          FrequencyWeighting::kC),
                                          testing::Values(44100.0, 48000.0)));

TEST(Weighting, DigitalResponseKeepsWithinAFewTenthsOfTheCurveUpTo16KHz) {
  // The design's own margin at the common rates: 0.3 dB up to 16 kHz, where a plain bilinear
  // transform is 6 dB low. Above 20 kHz nothing stands more than 1 dB above the curve (no
  // ultrasound let through).
  for (FrequencyWeighting w : {FrequencyWeighting::kA, FrequencyWeighting::kC}) {
    for (double rateHz : {44100.0, 48000.0, 96000.0, 192000.0}) {
      SCOPED_TRACE(std::string(Name(w)) + " at " + std::to_string(rateHz));
      WeightingFilter filter(w, rateHz);
      for (double hz = 10; hz <= 0.49 * rateHz; hz *= std::pow(10.0, 0.01)) {
        SCOPED_TRACE(hz);
        const double deviation = filter.ResponseDb(hz) - WeightingDb(w, hz);
        if (hz <= 16000) {
          EXPECT_NEAR(deviation, 0, 0.3);
        } else if (hz <= 20000) {
          EXPECT_NEAR(deviation, 0, 0.5);
        } else {
          EXPECT_LE(deviation, 1.0);
        }
      }
    }
  }
}

TEST(Weighting, OtherRatesKeepToTheClassOneLimitsBelowNyquist) {
  for (FrequencyWeighting w : {FrequencyWeighting::kA, FrequencyWeighting::kC}) {
    for (double rateHz : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 88200.0, 96000.0, 176400.0,
                          192000.0, 384000.0}) {
      SCOPED_TRACE(std::string(Name(w)) + " at " + std::to_string(rateHz));
      WeightingFilter filter(w, rateHz);
      EXPECT_NEAR(filter.ResponseDb(1000), 0, 1e-9);
      for (const meter_test::Band& band : ClassOneBands()) {
        if (band.hz > 0.45 * rateHz) break;
        SCOPED_TRACE(band.hz);
        const double deviation = filter.ResponseDb(band.hz) - WeightingDb(w, band.hz);
        EXPECT_LE(deviation, band.upper);
        EXPECT_GE(deviation, band.lower);
      }
    }
  }
}

TEST(Weighting, BlocksRunAsSamplesDoInPlaceStridedAndAfterReset) {
  const double rateHz = 48000;
  measure_test::Noise noise(0.2, 7);
  std::vector<float> input(2 * 4800);
  for (float& x : input) x = static_cast<float>(noise.Next());
  for (FrequencyWeighting w :
       {FrequencyWeighting::kA, FrequencyWeighting::kC, FrequencyWeighting::kZ}) {
    SCOPED_TRACE(Name(w));
    WeightingFilter bySample(w, rateHz);
    std::vector<float> expected(input.size() / 2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      expected[i] = static_cast<float>(bySample.Process(static_cast<double>(input[2 * i])));
    }
    // The left channel of an interleaved stereo block, in place, in two calls; the right one
    // untouched.
    WeightingFilter byBlock(w, rateHz);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<float> block = input;
      byBlock.Process(block.data(), block.data(), 1000, 2);
      byBlock.Process(block.data() + 2000, block.data() + 2000, expected.size() - 1000, 2);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(block[2 * i], expected[i]) << i;
        ASSERT_EQ(block[2 * i + 1], input[2 * i + 1]) << i;
      }
      byBlock.Reset();  // the second pass must read the same
    }
    if (w == FrequencyWeighting::kZ) {
      for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], input[2 * i]);
    }
  }
}
