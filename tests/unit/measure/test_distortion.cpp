// The measuring engine's distortion and noise readings: THD, THD+N, SINAD, SNR, hum, and when
// they have no meaning.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measure/Measure.h"
#include "signals.h"

using measure::ChannelReadings;
using measure::Engine;
using measure::Window;
using measure_test::Mono;
using measure_test::PushAll;
using measure_test::SettingsWith;
using measure_test::Tone;

namespace {

// The frame's and the interval's readings of `seconds` of a signal.
struct Both {
  ChannelReadings frame, interval;
};

Both MeasureMono(const measure::Settings& settings, const std::vector<Tone>& tones,
                 double noiseSigma = 0, double seconds = 1) {
  Engine engine(settings);
  measure_test::Noise noise(noiseSigma, 2024);
  PushAll(engine, Mono(settings.rateHz, seconds, tones, noiseSigma > 0 ? &noise : nullptr));
  Both both;
  both.frame = engine.Latest()->channels.at(0);
  both.interval = engine.TakeInterval()->channels.at(0);
  return both;
}

// White noise's share of the band 20 Hz .. 20 kHz at 48 kHz (its bins at 5.86 Hz).
constexpr double kBandShare = 3410 * (48000.0 / 8192) / 24000;

// The noise's standard deviation that puts its power in the band `db` below a tone's.
double SigmaFor(double toneDbfs, double db) {
  const double tonePower = std::pow(10.0, toneDbfs / 10);  // A^2: twice the mean square
  return std::sqrt(tonePower * std::pow(10.0, -db / 10) / (2 * kBandShare));
}

}  // namespace

TEST(MeasureDistortion, ThdOfTheSecondAndThirdHarmonicsReadsTheirLevel) {
  // The second and third at equal levels, 3.01 dB under the total.
  struct Case {
    double thdDb, tolerance;
  };
  const Case cases[] = {{-20, 0.2}, {-40, 0.2}, {-60, 0.2}, {-80, 0.2}, {-100, 1}};
  for (Window window : measure_test::kAllWindows) {
    for (double f0 : {1000.0, 997.0}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << measure::WindowName(window) << " " << f0 << " Hz, THD " << c.thdDb);
        const double each = -6 + c.thdDb - 10 * std::log10(2.0);
        const auto both =
            MeasureMono(SettingsWith(window), {{f0, -6}, {2 * f0, each, 1.0}, {3 * f0, each, 2.0}});
        for (const auto* r : {&both.frame, &both.interval}) {
          ASSERT_TRUE(r->thdDb);
          EXPECT_NEAR(*r->thdDb, c.thdDb, c.tolerance);
          EXPECT_NEAR(*r->thdPercent, 100 * std::pow(10.0, *r->thdDb / 20), 1e-9);
          EXPECT_EQ(r->harmonics, 9);
          // No noise: THD+N is the THD (relative to the total, not the fundamental).
          EXPECT_NEAR(*r->thdnDb, c.thdDb - 10 * std::log10(1 + std::pow(10.0, c.thdDb / 10)),
                      c.tolerance);
          EXPECT_DOUBLE_EQ(*r->sinadDb, -*r->thdnDb);
        }
      }
    }
  }
}

TEST(MeasureDistortion, ThdOfABandLimitedSquareWave) {
  // Odd harmonics 3 .. 9 at 1/h: THD = sqrt(1/9 + 1/25 + 1/49 + 1/81) = 42.87 %.
  std::vector<Tone> square;
  for (int h = 1; h <= 9; h += 2) square.push_back({750.0 * h, -6 - 20 * std::log10(h), 0});
  for (Window window : measure_test::kAllWindows) {
    SCOPED_TRACE(measure::WindowName(window));
    const auto both = MeasureMono(SettingsWith(window), square);
    EXPECT_NEAR(both.interval.thdPercent.value(), 42.87, 0.05);
    EXPECT_NEAR(both.interval.f0Hz.value(), 750, 0.01);
  }
}

TEST(MeasureDistortion, HarmonicsCountedAreThoseBelowTheBandsTop) {
  struct Case {
    double rateHz, f0;
    int harmonics;  // 0: no THD
  };
  const Case cases[] = {{48000, 1000, 9},  {48000, 3000, 5}, {48000, 9000, 1},
                        {48000, 11000, 0}, {32000, 1900, 7}, {44100, 2400, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f0 << " Hz at " << c.rateHz);
    const auto both = MeasureMono(SettingsWith(Window::kBlackmanHarris, 1, c.rateHz),
                                  {{c.f0, -6}, {2 * c.f0, -66}});
    const auto& r = both.interval;
    EXPECT_EQ(r.harmonics, c.harmonics);
    EXPECT_EQ(r.thdDb.has_value(), c.harmonics > 0);
    if (c.harmonics > 0) {
      EXPECT_NEAR(*r.thdDb, -60, 0.2);
    }
    // THD+N and SNR need no harmonic in the band.
    EXPECT_TRUE(r.thdnDb);
    EXPECT_TRUE(r.snrDb);
  }
}

TEST(MeasureDistortion, SnrAndThdnOfASineInWhiteNoiseOfKnownPower) {
  for (Window window : measure_test::kAllWindows) {
    for (double snr : {3.0, 20.0, 50.0, 80.0, 100.0, 110.0, 120.0}) {
      // Blackman-Harris's far side lobes fall slowly: beyond about 105 dB it resolves no noise.
      if (window == Window::kBlackmanHarris && snr > 100) continue;
      SCOPED_TRACE(testing::Message() << measure::WindowName(window) << " SNR " << snr);
      const auto both = MeasureMono(SettingsWith(window), {{997, -6}}, SigmaFor(-6, snr));
      for (const auto* r : {&both.frame, &both.interval}) {
        // A single frame's noise is too few samples to be known to 0.5 dB at 3 dB SNR, where
        // the noise moves the fundamental's estimate too.
        if (r == &both.frame && snr < 20) continue;
        ASSERT_TRUE(r->snrDb);
        EXPECT_NEAR(*r->snrDb, snr, 0.5);
        // Noise alone: THD+N is the noise relative to the total.
        EXPECT_NEAR(*r->thdnDb, -10 * std::log10(1 + std::pow(10.0, snr / 10)), 0.5);
        // Noise moves the estimate (the flat-top's most): only a clean tone's is exact.
        EXPECT_NEAR(*r->f0Hz, 997, snr >= 50 ? 0.01 : snr >= 20 ? 0.2 : 1);
      }
    }
  }
}

TEST(MeasureDistortion, SnrLeavesOutTheHarmonicsThdnTakesThemIn) {
  for (Window window : measure_test::kAllWindows) {
    SCOPED_TRACE(measure::WindowName(window));
    // Harmonics 50 dB down (THD -46.99 dB), noise 70 dB down.
    const auto r =
        MeasureMono(SettingsWith(window), {{997, -6}, {1994, -56}, {2991, -56}}, SigmaFor(-6, 70))
            .interval;
    EXPECT_NEAR(r.snrDb.value(), 70, 0.5);
    EXPECT_NEAR(r.thdDb.value(), -46.99, 0.2);
    const double rest = std::pow(10.0, -4.699) + std::pow(10.0, -7.0);
    EXPECT_NEAR(r.thdnDb.value(), 10 * std::log10(rest / (1 + rest)), 0.2);
  }
}

TEST(MeasureDistortion, NoDistortionReadingWhereItHasNoMeaning) {
  struct Case {
    const char* what;
    Window window;
    int fftSize;
    std::vector<Tone> tones;
    double noiseBelowTone;  // dB; 0: no noise
    bool f0, distortion;
  };
  const Case cases[] = {
      {"noise at twice the tone's power", Window::kHann, 8192, {{997, -20}}, -3, true, false},
      {"noise at half the tone's power", Window::kHann, 8192, {{997, -20}}, 3, true, true},
      {"a second tone as strong", Window::kHann, 8192, {{997, -20}, {3100, -20.5}}, 0, true, true},
      {"three tones as strong",
       Window::kHann,
       8192,
       {{997, -20}, {3100, -20}, {5100, -20}},
       0,
       true,
       false},
      {"above the band", Window::kHann, 8192, {{21000, -20}}, 0, true, false},
      // The second harmonic's main lobe must clear the fundamental's.
      {"40 Hz, Hann", Window::kHann, 8192, {{40, -20}, {80, -60}}, 0, true, true},
      {"40 Hz, Blackman-Harris", Window::kBlackmanHarris, 8192, {{40, -20}}, 0, true, false},
      {"40 Hz, flat-top", Window::kFlatTop, 8192, {{40, -20}}, 0, true, false},
      {"40 Hz, flat-top, 32768 points",
       Window::kFlatTop,
       32768,
       {{40, -20}, {80, -60}},
       0,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double sigma = c.noiseBelowTone != 0 ? SigmaFor(-20, c.noiseBelowTone) : 0;
    const auto both = MeasureMono(SettingsWith(c.window, 1, 48000, c.fftSize), c.tones, sigma, 1.5);
    for (const auto* r : {&both.frame, &both.interval}) {
      EXPECT_EQ(r->f0Hz.has_value(), c.f0);
      EXPECT_EQ(r->thdnDb.has_value(), c.distortion);
      EXPECT_EQ(r->sinadDb.has_value(), c.distortion);
      EXPECT_EQ(r->snrDb.has_value(), c.distortion);
      if (!c.distortion) {
        EXPECT_FALSE(r->thdDb);
        EXPECT_FALSE(r->thdPercent);
        EXPECT_EQ(r->harmonics, 0);
      }
      if (c.distortion && c.tones.size() == 2 && c.tones[1].hz == 2 * c.tones[0].hz) {
        EXPECT_NEAR(r->thdDb.value(), -40, 0.5);
      }
    }
  }
}

TEST(MeasureDistortion, HumIsAMainsSeriesStandingOutOfTheNoise) {
  struct Case {
    const char* what;
    Window window;
    int fftSize;
    std::vector<Tone> tones;
    double hum;  // 0: none
  };
  const Case cases[] = {
      {"50 Hz series under a tone",
       Window::kHann,
       8192,
       {{997, -10}, {50.02, -60}, {100.04, -66}, {150.06, -70}},
       50},
      {"60 Hz series under a tone",
       Window::kHann,
       8192,
       {{997, -10}, {59.97, -60}, {119.94, -70}, {179.91, -64}, {299.85, -75}},
       60},
      {"50 Hz series, Blackman-Harris",
       Window::kBlackmanHarris,
       8192,
       {{50, -60}, {100, -66}, {150, -70}},
       50},
      {"50 Hz series, flat-top, 16384 points",
       Window::kFlatTop,
       16384,
       {{50, -60}, {100, -66}, {150, -70}},
       50},
      {"a 50 Hz tone alone", Window::kHann, 8192, {{50, -10}}, 0},
      {"a loud 50 Hz tone alone, Blackman-Harris", Window::kBlackmanHarris, 8192, {{50, -1}}, 0},
      {"a 60 Hz tone alone", Window::kHann, 8192, {{60, -10}}, 0},
      {"50 Hz and one harmonic", Window::kHann, 8192, {{50, -60}, {100, -60}}, 0},
      {"harmonics without 50 Hz", Window::kHann, 8192, {{100, -60}, {150, -60}, {200, -60}}, 0},
      {"bins too wide for mains", Window::kHann, 1024, {{50, -60}, {100, -66}, {150, -70}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Noise at -100 dBFS, as a good interface's.
    const auto both = MeasureMono(SettingsWith(c.window, 1, 48000, c.fftSize), c.tones, 7e-6, 1.5);
    for (const auto* r : {&both.frame, &both.interval}) {
      EXPECT_EQ(r->humHz.value_or(0), c.hum);
    }
  }
}
