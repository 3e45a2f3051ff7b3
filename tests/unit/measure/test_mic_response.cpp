// Microphone calibration files: what parses and what is refused, the response between rows, and
// the meter's correction for it.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "measure/LevelMeter.h"
#include "measure/MicResponse.h"
#include "meter_signals.h"

using measure::LevelMeter;
using measure::MeterReadings;
using measure::MicResponse;
using meter_test::PushAll;
using meter_test::Sine;

namespace {

constexpr double kRate = 48000;

MicResponse Parsed(const std::string& text) {
  std::string error;
  std::optional<MicResponse> response = MicResponse::Parse(text, error);
  EXPECT_TRUE(response) << error;
  return response ? *response : *MicResponse::Parse("1000 0", error);
}

// Pushes the mono `samples` into `meter` in two halves: the first lets the filters, the time
// weightings and the correction's delay settle, and its interval is dropped; the readings of the
// second are returned (Latest: with the correction, the last samples are still held).
MeterReadings SteadyReadings(LevelMeter& meter, const std::vector<float>& samples) {
  const auto half = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  PushAll(meter, std::vector<float>(samples.begin(), half));
  meter.TakeInterval();
  PushAll(meter, std::vector<float>(half, samples.end()));
  return meter.Latest()[0];
}

}  // namespace

TEST(MicResponse, ParsesTheCommonLayouts) {
  // Each holds 20 Hz -1.5 dB, 1 kHz 0 dB, 20 kHz +2.5 dB.
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"spaces", "20 -1.5\n1000 0\n20000 2.5\n"},
      {"tabs and phase", "20\t-1.5\t12.5\n1000\t0.0\t0\n20000\t+2.5\t-45\n"},
      {"commas", "20,-1.5\n1000, 0\n20000 ,2.5,-3.0\n"},
      {"comments and headers",
       "* Measurement microphone\n"
       "# made by the calibration service\n"
       "\"Sens Factor =-1.378dB, SERNO: 7000123\"\n"
       "Sens Factor =-1.378dB, SERNO: 7000123\n"
       "Freq(Hz)\tSPL(dB)\tPhase(degrees)\n"
       "\n"
       "20 -1.5 0\n"
       "* a note between rows\n"
       "1000 0 0\n"
       "20000 2.5 0"},
      {"CRLF, byte order mark, blanks, exponents",
       "\xEF\xBB\xBF"
       "Freq dB\r\n\r\n  2e1  -1.5  \r\n1.0E3 0\r\n   \r\n20000.0 2.50\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = "left from before";
    const std::optional<MicResponse> response = MicResponse::Parse(c.text, error);
    ASSERT_TRUE(response) << error;
    EXPECT_EQ(error, "");
    struct Point {
      double hz, db;
    };
    const Point points[] = {
        {20, -1.5},
        {1000, 0},
        {20000, 2.5},
        {std::sqrt(20.0 * 1000), -0.75},    // halfway on a log axis
        {std::sqrt(1000.0 * 20000), 1.25},  //
        {1000 * std::pow(20.0, 0.25), 0.625},
        {5, -1.5},  // flat beyond the ends
        {0, -1.5},
        {96000, 2.5},
    };
    for (const Point& p : points) {
      SCOPED_TRACE(p.hz);
      EXPECT_NEAR(response->DbAt(p.hz), p.db, 1e-12);
    }
  }
}

TEST(MicResponse, RefusesWhatIsNoResponseNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* start;  // what the error starts with
  };
  const Case cases[] = {
      {"empty", "", "line 1: "},
      {"only comments and headers", "* mic\nFreq dB\n\"SERNO: 1\"\n", "line 3: "},
      {"decreasing", "20 0\n1000 1\n500 2\n", "line 3: "},
      {"repeated", "* mic\n20 0\n20 1\n", "line 3: "},
      {"zero frequency", "0 1\n20 0\n", "line 1: "},
      {"negative frequency", "20 0\n-100 1\n", "line 2: "},
      {"above 1 MHz", "20 0\n2e6 1\n", "line 2: "},
      {"absurd response", "20 0\n1000 75\n", "line 2: "},
      {"absurd negative response", "20 -61\n", "line 1: "},
      {"NaN response", "20 0\n1000 nan\n", "line 2: "},
      {"infinite response", "20 0\n1000 inf\n", "line 2: "},
      {"infinite frequency", "20 0\n1e999 0\n", "line 2: "},
      {"response not a number", "# mic\n20 0\n1000 abc\n", "line 3: "},
      {"frequency alone", "20 0\n1000\n", "line 2: "},
      {"frequency with a unit", "20Hz 0\n", "line 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(MicResponse::Parse(c.text, error));
    EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
    EXPECT_GT(error.size(), std::string(c.start).size() + 10) << error;  // and says what
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(MicResponse, FlatResponseLowersEveryReadingByItself) {
  const MicResponse plus2 = Parsed("20 2\n20000 2\n");
  // Tones high enough that F's ripple (at twice their frequency) stays below 0.005 dB: F and S
  // are compared at different moments, the corrected meter's some 1 s of audio behind.
  const std::vector<float> samples =
      measure_test::Mono(kRate, 6, {{1000, -12, 0.1}, {2500, -20, 0.2}, {6300, -24, 0.3}});
  LevelMeter plain(kRate, 1), corrected(kRate, 1);
  corrected.SetMicResponse(&plus2);
  EXPECT_GT(corrected.latencySeconds(), 0.2);
  EXPECT_LT(corrected.latencySeconds(), 1.5);
  const MeterReadings a = SteadyReadings(plain, samples);
  const MeterReadings b = SteadyReadings(corrected, samples);
  const std::vector<std::pair<const char*, std::pair<std::optional<double>, std::optional<double>>>>
      fields = {{"laeq", {a.laeq, b.laeq}},
                {"lceq", {a.lceq, b.lceq}},
                {"lzeq", {a.lzeq, b.lzeq}},
                {"laf", {a.laf, b.laf}},
                {"las", {a.las, b.las}},
                {"lcf", {a.lcf, b.lcf}},
                {"lzf", {a.lzf, b.lzf}},
                {"lafmax", {a.lafmax, b.lafmax}},
                {"lafmin", {a.lafmin, b.lafmin}},
                {"lasmax", {a.lasmax, b.lasmax}},
                {"lcpeak", {a.lcpeak, b.lcpeak}},
                {"lzpeak", {a.lzpeak, b.lzpeak}},
                {"laeqTotal", {a.laeqTotal, b.laeqTotal}}};
  for (const auto& [name, pair] : fields) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pair.first && pair.second);
    EXPECT_NEAR(*pair.second - *pair.first, -2.0, 0.05);
  }
  // Taken away again: the readings are the plain ones.
  corrected.SetMicResponse(nullptr);
  EXPECT_EQ(corrected.latencySeconds(), 0);
  const MeterReadings c = SteadyReadings(corrected, samples);
  EXPECT_NEAR(*c.laeq, *a.laeq, 0.01);
  EXPECT_NEAR(*c.lzpeak, *a.lzpeak, 0.01);
}

TEST(MicResponse, TiltedResponseIsTakenOffAtEachFrequency) {
  // -6 dB at 20 Hz rising to +6 dB at 20 kHz, linear on a log axis: at 100 Hz the microphone
  // reads 3.204 dB low, at 4 kHz 3.204 dB high; the correction undoes it in every weighting.
  const MicResponse tilt = Parsed("20 -6\n20000 6\n");
  struct Case {
    double hz, micDb;
  };
  const Case cases[] = {
      {100, -6 + 12 * std::log10(100.0 / 20) / 3},
      {4000, -6 + 12 * std::log10(4000.0 / 20) / 3},
      {31.5, -6 + 12 * std::log10(31.5 / 20) / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    const std::vector<float> samples = Sine(kRate, c.hz, 0.3, 6);
    LevelMeter plain(kRate, 1), corrected(kRate, 1);
    corrected.SetMicResponse(&tilt);
    const MeterReadings a = SteadyReadings(plain, samples);
    const MeterReadings b = SteadyReadings(corrected, samples);
    EXPECT_NEAR(*b.lzeq - *a.lzeq, -c.micDb, 0.05);
    EXPECT_NEAR(*b.laeq - *a.laeq, -c.micDb, 0.05);
    EXPECT_NEAR(*b.lceq - *a.lceq, -c.micDb, 0.05);
    // Not LAF itself: at 100 Hz it ripples by 0.03 dB, and the corrected meter is read some 1 s
    // of audio behind. Its extremes over the interval are steady.
    EXPECT_NEAR(*b.lafmax - *a.lafmax, -c.micDb, 0.05);
    EXPECT_NEAR(*b.lafmin - *a.lafmin, -c.micDb, 0.05);
    EXPECT_NEAR(*b.las - *a.las, -c.micDb, 0.05);
  }
}

TEST(MicResponse, GapLetsTheSamplesHeldInTheCorrectionThrough) {
  const MicResponse plus2 = Parsed("20 2\n20000 2\n");
  LevelMeter meter(kRate, 2);
  meter.SetMicResponse(&plus2);
  PushAll(meter, measure_test::Signal(kRate, 2, {{{1000, -20, 0}}, {{250, -30, 0}}}));
  const std::vector<MeterReadings> held = meter.Latest();
  EXPECT_LT(held[0].leqSeconds, 2.0);  // the correction's delay
  meter.Gap();
  const std::vector<MeterReadings> r = meter.TakeInterval();
  for (std::size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_DOUBLE_EQ(r[c].leqSeconds, 2.0);
    EXPECT_FALSE(r[c].laf.has_value());  // the Gap put the time weightings to rest
  }
  EXPECT_NEAR(*r[0].lzeq, -22, 0.01);
  EXPECT_NEAR(*r[1].lzeq, -32, 0.01);
}
