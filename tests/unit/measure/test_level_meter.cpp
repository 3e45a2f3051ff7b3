// The sound level meter: IEC 61672-1's tone bursts (Table 4), level linearity, Leq of a burst
// train, the offset, silence, intervals, Gap and Reset.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "measure/LevelMeter.h"
#include "meter_signals.h"

using measure::LevelMeter;
using measure::MeterReadings;
using meter_test::Burst;
using meter_test::PushAll;
using meter_test::Sine;
using meter_test::SineLevelDb;

namespace {

constexpr double kRate = 48000;

// Every reading of `r`, named, for comparing two sets field by field.
std::vector<std::pair<const char*, std::optional<double>>> Fields(const MeterReadings& r) {
  return {{"laeq", r.laeq},
          {"lceq", r.lceq},
          {"lzeq", r.lzeq},
          {"laf", r.laf},
          {"las", r.las},
          {"lcf", r.lcf},
          {"lzf", r.lzf},
          {"lafmax", r.lafmax},
          {"lafmin", r.lafmin},
          {"lasmax", r.lasmax},
          {"lcpeak", r.lcpeak},
          {"lzpeak", r.lzpeak},
          {"laeqTotal", r.laeqTotal}};
}

// Two tones and a little noise: something every weighting reads differently.
std::vector<float> Mixture(double seconds, int channels = 1) {
  measure_test::Noise noise(0.01, 99);
  std::vector<std::vector<measure_test::Tone>> tones;
  for (int c = 0; c < channels; ++c) {
    tones.push_back({{63, -12.0 - 3 * c, 0.2}, {3150, -18.0, 1.0}});
  }
  return measure_test::Signal(kRate, seconds, tones, &noise);
}

}  // namespace

TEST(LevelMeter, ToneBurstsReadTheirTableFourLevels) {
  // 4 kHz bursts of whole cycles (12 samples each at 48 kHz): LAFmax or LASmax of the burst
  // minus the steady sine's LAF or LAS, against the reference response 10 lg(1 - e^(-T/tau))
  // within the class 1 limits.
  struct Case {
    bool slow;
    int cycles;  // 800: 200 ms, 8: 2 ms, 1: 0.25 ms
    double referenceDb, upper, lower;
  };
  const Case cases[] = {
      {false, 800, -1.0, 0.5, -0.5}, {false, 8, -18.0, 1.0, -1.5}, {false, 1, -27.0, 1.0, -3.0},
      {true, 800, -7.4, 0.5, -0.5},  {true, 8, -27.0, 1.0, -3.0},
  };
  const double amplitude = 0.5;
  LevelMeter steady(kRate, 1);
  PushAll(steady, Sine(kRate, 4000, amplitude, 10));
  const MeterReadings reference = steady.TakeInterval()[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.slow ? "S " : "F ") + std::to_string(c.cycles) + " cycles");
    LevelMeter meter(kRate, 1);
    PushAll(meter, Burst(kRate, 4000, amplitude, c.cycles, 0.5));
    const MeterReadings burst = meter.TakeInterval()[0];
    const double relative =
        c.slow ? *burst.lasmax - *reference.las : *burst.lafmax - *reference.laf;
    EXPECT_LE(relative - c.referenceDb, c.upper);
    EXPECT_GE(relative - c.referenceDb, c.lower);
    // The exponential itself, which the table rounds: well inside the limits. (A single cycle
    // spreads over 0 .. 8 kHz, where A weighs it 0.14 dB less than the steady 4 kHz.)
    const double tau = c.slow ? 1.0 : 0.125;
    EXPECT_NEAR(relative, 10 * std::log10(1 - std::exp(-c.cycles / 4000.0 / tau)),
                c.cycles == 1 ? 0.2 : 0.05);
  }
}

TEST(LevelMeter, SineReadsItsLevelFromFullScaleDownTo100DbBelow) {
  for (int step = 0; step <= 10; ++step) {
    const double levelDb = -10.0 * step;
    SCOPED_TRACE(levelDb);
    const double amplitude = std::pow(10.0, levelDb / 20);
    LevelMeter meter(kRate, 1);
    PushAll(meter, Sine(kRate, 1000, amplitude, 1));
    meter.TakeInterval();  // filters and F settled
    PushAll(meter, Sine(kRate, 1000, amplitude, 1));
    const MeterReadings r = meter.TakeInterval()[0];
    EXPECT_NEAR(*r.laeq, levelDb, 0.1);
    EXPECT_NEAR(*r.laf, levelDb, 0.1);
    EXPECT_NEAR(*r.lceq, levelDb, 0.1);
    EXPECT_NEAR(*r.lzeq, levelDb, 0.1);
  }
}

TEST(LevelMeter, PeakLevelsStandThreeDecibelsAboveASinesLevel) {
  // A calibrated meter: a full-scale sine reads 100 dB SPL, so a sine 6 dB below reads 94 dB and
  // its peak 97.01 dB, in C and Z alike at 1 kHz.
  LevelMeter meter(kRate, 1, 100);
  PushAll(meter, Sine(kRate, 1000, 0.5, 1));
  meter.TakeInterval();
  PushAll(meter, Sine(kRate, 1000, 0.5, 1));
  const MeterReadings r = meter.TakeInterval()[0];
  const double level = 100 + SineLevelDb(0.5);
  EXPECT_NEAR(*r.lzeq, level, 0.01);
  // The samples' peak: Z's falls on the sine's (phase 0, 48 samples a cycle), C's, shifted in
  // phase, up to 0.019 dB below it.
  EXPECT_NEAR(*r.lzpeak, level + 10 * std::log10(2.0), 0.001);
  EXPECT_NEAR(*r.lcpeak, level + 10 * std::log10(2.0), 0.02);
}

TEST(LevelMeter, LeqOfABurstTrainFollowsItsDutyCycle) {
  // A 1 kHz sine on for d of every second (whole cycles from a zero crossing), four seconds:
  // Leq stands 10 lg d below the steady sine's, in every weighting.
  LevelMeter steady(kRate, 1);
  PushAll(steady, Sine(kRate, 1000, 0.5, 4));
  const MeterReadings reference = steady.TakeInterval()[0];
  for (double d : {0.5, 0.1, 0.01}) {
    SCOPED_TRACE(d);
    const int cycles = static_cast<int>(std::lround(1000 * d));
    std::vector<float> period = Burst(kRate, 1000, 0.5, cycles, 1 - d);
    ASSERT_EQ(period.size(), 48000u);
    LevelMeter meter(kRate, 1);
    for (int i = 0; i < 4; ++i) PushAll(meter, period);
    const MeterReadings r = meter.TakeInterval()[0];
    const double expected = 10 * std::log10(d);
    EXPECT_NEAR(*r.laeq - *reference.laeq, expected, 0.1);
    EXPECT_NEAR(*r.lceq - *reference.lceq, expected, 0.1);
    EXPECT_NEAR(*r.lzeq - *reference.lzeq, expected, 0.1);
    EXPECT_NEAR(*r.laeqTotal - *reference.laeqTotal, expected, 0.1);
  }
}

TEST(LevelMeter, OffsetShiftsEveryReadingByItself) {
  for (double offsetDb : {94.0, -12.5}) {
    SCOPED_TRACE(offsetDb);
    LevelMeter plain(kRate, 2), calibrated(kRate, 2, offsetDb);
    const std::vector<float> samples = Mixture(2, 2);
    PushAll(plain, samples);
    PushAll(calibrated, samples);
    for (bool take : {false, true}) {
      const std::vector<MeterReadings> a = take ? plain.TakeInterval() : plain.Latest();
      const std::vector<MeterReadings> b = take ? calibrated.TakeInterval() : calibrated.Latest();
      ASSERT_EQ(a.size(), 2u);
      ASSERT_EQ(b.size(), 2u);
      for (std::size_t c = 0; c < 2; ++c) {
        const auto fa = Fields(a[c]), fb = Fields(b[c]);
        for (std::size_t i = 0; i < fa.size(); ++i) {
          SCOPED_TRACE(fa[i].first);
          ASSERT_TRUE(fa[i].second.has_value());
          ASSERT_TRUE(fb[i].second.has_value());
          EXPECT_NEAR(*fb[i].second - *fa[i].second, offsetDb, 1e-9);
        }
        EXPECT_EQ(a[c].leqSeconds, b[c].leqSeconds);
      }
    }
  }
}

TEST(LevelMeter, SilenceAndAnEmptyIntervalReadNothing) {
  // Stereo: a tone on the left, digital silence on the right.
  LevelMeter meter(kRate, 2);
  std::vector<float> samples = measure_test::Signal(kRate, 1, {{{1000, -20, 0}}, {}});
  PushAll(meter, samples);
  const std::vector<MeterReadings> first = meter.TakeInterval();
  for (const auto& [name, value] : Fields(first[0])) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(value.has_value());
  }
  for (const auto& [name, value] : Fields(first[1])) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(value.has_value());
  }
  EXPECT_DOUBLE_EQ(first[1].leqSeconds, 1.0);  // silence is audio too
  // No audio since: nothing of the interval; the time weightings and the total go on.
  const MeterReadings empty = meter.TakeInterval()[0];
  for (const auto& value : {empty.laeq, empty.lceq, empty.lzeq, empty.lafmax, empty.lafmin,
                            empty.lasmax, empty.lcpeak, empty.lzpeak}) {
    EXPECT_FALSE(value.has_value());
  }
  EXPECT_NEAR(*empty.laf, -20, 0.1);
  EXPECT_NEAR(*empty.laeqTotal, -20, 0.1);
  EXPECT_DOUBLE_EQ(empty.leqSeconds, 1.0);
}

TEST(LevelMeter, IntervalsRestartWhileTheTotalAndTheTimeWeightingsGoOn) {
  LevelMeter meter(kRate, 1);
  PushAll(meter, Sine(kRate, 1000, std::pow(10.0, -10.0 / 20), 1));
  const MeterReadings loud = meter.TakeInterval()[0];
  PushAll(meter, Sine(kRate, 1000, std::pow(10.0, -20.0 / 20), 1));
  const MeterReadings before = meter.Latest()[0];
  const MeterReadings again = meter.Latest()[0];
  const MeterReadings quiet = meter.TakeInterval()[0];
  EXPECT_NEAR(*loud.laeq, -10, 0.05);
  EXPECT_NEAR(*quiet.laeq, -20, 0.05);
  EXPECT_NEAR(*quiet.laeqTotal, 10 * std::log10((0.1 + 0.01) / 2), 0.05);
  EXPECT_DOUBLE_EQ(quiet.leqSeconds, 2.0);
  // F carries the loud level into the quiet interval's first samples; its minimum is the quiet
  // level it settles to (but for e^(-8) of the 10 dB above: 0.015 dB).
  EXPECT_NEAR(*quiet.lafmax, -10, 0.05);
  EXPECT_NEAR(*quiet.lafmin, -20, 0.05);
  // Latest restarts nothing and reads what TakeInterval then hands out.
  for (const MeterReadings* r : {&before, &again}) {
    const auto fr = Fields(*r), fq = Fields(quiet);
    for (std::size_t i = 0; i < fr.size(); ++i) {
      SCOPED_TRACE(fr[i].first);
      EXPECT_EQ(fr[i].second, fq[i].second);
    }
  }
}

TEST(LevelMeter, GapRestartsFiltersAndTimeWeightings) {
  const double amplitude = std::pow(10.0, -20.0 / 20);
  LevelMeter meter(kRate, 1);
  PushAll(meter, Sine(kRate, 1000, amplitude, 1));
  meter.Gap();
  PushAll(meter, std::vector<float>(48000, 0.0f));
  const MeterReadings r = meter.TakeInterval()[0];
  // Without the gap F would still read -55 dB and S -24 dB; C's filter would ring on.
  EXPECT_FALSE(r.laf.has_value());
  EXPECT_FALSE(r.las.has_value());
  EXPECT_FALSE(r.lcf.has_value());
  EXPECT_FALSE(r.lzf.has_value());
  EXPECT_NEAR(*r.laeq, -20 - 10 * std::log10(2.0), 0.02);  // 1 s of tone in 2 s
  EXPECT_DOUBLE_EQ(r.leqSeconds, 2.0);
}

TEST(LevelMeter, LafminCountsOnlyOnceFHasSettledAfterTheStartAGapOrAReset) {
  // A -20 dB tone for 2 s, then a break (Gap, Reset or none) and a -40 dB tone: F rises from
  // nothing after a gap and is not taken as a minimum before 625 ms.
  struct Case {
    const char* name;
    int brk;  // 0: none, 1: Gap, 2: Reset
    double quietS;
    double lafmin;
  };
  const Case cases[] = {
      {"gap, short", 1, 0.5, -20},
      {"gap, long", 1, 2, -40},
      {"reset, short", 2, 0.5, 0},
      {"reset, long", 2, 2, -40},
      // F still 4.5 dB above the quiet tone after 4 time constants: 99 e^(-4) of its power.
      {"none, short", 0, 0.5, -40 + 10 * std::log10(1 + 99 * std::exp(-4.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelMeter meter(kRate, 1);
    PushAll(meter, Sine(kRate, 1000, 0.1, 2));
    if (c.brk == 1) meter.Gap();
    if (c.brk == 2) meter.Reset();
    PushAll(meter, Sine(kRate, 1000, 0.01, c.quietS));
    const MeterReadings r = meter.TakeInterval()[0];
    if (c.lafmin == 0) {
      EXPECT_FALSE(r.lafmin.has_value());  // a Reset starts the interval anew
    } else {
      ASSERT_TRUE(r.lafmin.has_value());
      EXPECT_NEAR(*r.lafmin, c.lafmin, 0.05);
    }
  }
}

TEST(LevelMeter, ResetStartsTheTotalAndTheMaximaAnew) {
  LevelMeter meter(kRate, 1);
  PushAll(meter, Sine(kRate, 1000, std::pow(10.0, -10.0 / 20), 1));
  PushAll(meter, Sine(kRate, 1000, std::pow(10.0, -30.0 / 20), 2));  // F settles at -30 dB
  meter.Reset();
  PushAll(meter, Sine(kRate, 1000, std::pow(10.0, -30.0 / 20), 1));
  const MeterReadings r = meter.TakeInterval()[0];
  EXPECT_NEAR(*r.laeqTotal, -30, 0.05);
  EXPECT_DOUBLE_EQ(r.leqSeconds, 1.0);
  EXPECT_NEAR(*r.laeq, -30, 0.05);
  EXPECT_NEAR(*r.lafmax, -30, 0.05);  // the -10 dB second is forgotten
  EXPECT_NEAR(*r.lzpeak, -30 + 10 * std::log10(2.0), 0.05);
  EXPECT_NEAR(*r.laf, -30, 0.05);  // the time weightings went on
}
