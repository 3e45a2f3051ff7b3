// The measuring engine's fundamental: its frequency between bins, its level, its note; the
// spectrum's calibration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "measure/Measure.h"
#include "signals.h"

using measure::Engine;
using measure::NearestNote;
using measure::Window;
using measure_test::Mono;
using measure_test::PushAll;
using measure_test::SettingsWith;

TEST(MeasureFrequency, SineFrom20HzTo20kHzReadsWithinAHundredthOfAHertz) {
  // On bins (1000 bins of 5.859375 Hz), halfway between, and anywhere; at the band's ends, where
  // the tone's mirror image at minus its frequency overlaps its main lobe.
  const double frequencies[] = {20,       20.5,         23.4375, 27.5,    31.7,     49.9,
                                97.3,     440,          997,     1000,    1234.567, 3141.59,
                                5859.375, 5862.3046875, 10007.7, 15000.3, 19999,    20000};
  for (Window window : measure_test::kAllWindows) {
    for (double hz : frequencies) {
      SCOPED_TRACE(testing::Message() << measure::WindowName(window) << " " << hz << " Hz");
      Engine engine(SettingsWith(window));
      PushAll(engine, Mono(48000, 1, {{hz, -20, 1.1}}));
      const auto frame = engine.Latest()->channels.at(0);
      const auto interval = engine.TakeInterval()->channels.at(0);
      for (const auto* r : {&frame, &interval}) {
        ASSERT_TRUE(r->f0Hz);
        EXPECT_NEAR(*r->f0Hz, hz, 0.01);
        EXPECT_NEAR(*r->f0Dbfs, -20, 0.02);
      }
    }
  }
}

TEST(MeasureFrequency, EveryPhaseAndOtherSizesAndRates) {
  struct Case {
    double rateHz;
    int fftSize;
    double hz;
  };
  const Case cases[] = {{48000, 1024, 1000.1}, {44100, 4096, 60.03}, {96000, 32768, 20.01},
                        {96000, 16384, 37000}, {44100, 8192, 21000}, {48000, 2048, 22000},
                        {48000, 8192, 23990}};
  for (const Case& c : cases) {
    for (double phase : {0.0, 0.7, 1.6, 2.9, 4.4}) {
      for (Window window : measure_test::kAllWindows) {
        SCOPED_TRACE(testing::Message()
                     << measure::WindowName(window) << " " << c.hz << " Hz at " << c.rateHz << ", "
                     << c.fftSize << " points, phase " << phase);
        Engine engine(SettingsWith(window, 1, c.rateHz, c.fftSize));
        PushAll(engine, Mono(c.rateHz, 0.75, {{c.hz, -20, phase}}));
        const auto frame = engine.Latest()->channels.at(0);
        ASSERT_TRUE(frame.f0Hz);
        EXPECT_NEAR(*frame.f0Hz, c.hz, 0.01);
        EXPECT_NEAR(*frame.f0Dbfs, -20, 0.02);
      }
    }
  }
}

TEST(MeasureFrequency, TheStrongestToneIsTheFundamental) {
  Engine engine(SettingsWith(Window::kHann));
  PushAll(engine, Mono(48000, 1, {{440, -30}, {2500.5, -12}, {7000, -20}, {30, -25}}));
  EXPECT_NEAR(engine.TakeInterval()->channels.at(0).f0Hz.value(), 2500.5, 0.01);
}

TEST(MeasureFrequency, NoFundamentalBelowMinus90DbfsOrInNoise) {
  struct Case {
    double toneDbfs;
    double noiseSigma;
    bool f0;
  };
  const Case cases[] = {
      {-85, 0, true},      {-95, 0, false}, {-200, 0.1, false},  // white noise alone
      {-200, 1e-4, false},                                       // quiet noise alone
      {-30, 0.03, true},  // a tone under the noise's power, but 30 dB above its bins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.toneDbfs << " dBFS in noise of " << c.noiseSigma);
    for (Window window : measure_test::kAllWindows) {
      Engine engine(SettingsWith(window));
      measure_test::Noise noise(c.noiseSigma, 99);
      PushAll(engine, Mono(48000, 1, {{1234.5, c.toneDbfs}}, &noise));
      EXPECT_EQ(engine.Latest()->channels.at(0).f0Hz.has_value(), c.f0);
      EXPECT_EQ(engine.TakeInterval()->channels.at(0).f0Hz.has_value(), c.f0);
    }
  }
}

TEST(MeasureFrequency, NearestNoteNamesOctaveAndCents) {
  struct Case {
    double hz, a4Hz;
    const char* name;
    double cents;
  };
  const Case cases[] = {
      {1000, 440, "B5", 21.31},
      {440, 440, "A4", 0},
      {261.6255653, 440, "C4", 0},
      {27.5, 440, "A0", 0},
      {16.35159783, 440, "C0", 0},
      {15.0, 440, "B-1", -49.36},
      {4186.009045, 440, "C8", 0},
      {466.1637615, 440, "A#4", 0},
      {452.9, 440, "A#4", -49.97},  // just past halfway: the upper note
      {432, 432, "A4", 0},
      {440, 432, "A4", 31.77},
      {415.3046976, 415.3046976, "A4", 0},
      {1000, 415.3046976, "C6", 21.31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz at A4 = " << c.a4Hz);
    const auto note = NearestNote(c.hz, c.a4Hz);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->name, c.name);
    EXPECT_NEAR(note->cents, c.cents, 0.01);
    EXPECT_GE(note->cents, -50);
    EXPECT_LT(note->cents, 50);
  }
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_FALSE(NearestNote(bad, 440));
    EXPECT_FALSE(NearestNote(440, bad));
  }
}

// A 1 kHz tone's note and cents at each A4, worked out by hand from equal temperament: the key
// is 69 + 12 log2(1000 / A4) (A4 is key 69, C4 key 60), the note the nearest key, the cents 100
// times the rest.
TEST(MeasureFrequency, TheEnginesNoteFollowsItsA4) {
  struct Case {
    double a4Hz;
    const char* name;
    double cents;
  };
  const Case cases[] = {
      {400, "C#6", -13.686},  // key 84.863
      {432, "C6", -46.924},   // key 83.531
      {440, "B5", 21.310},    // key 83.213
      {442, "B5", 13.458},    // key 83.135
      {480, "A#5", -29.328},  // key 81.707
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a4Hz);
    auto settings = SettingsWith(Window::kHann);
    settings.a4Hz = c.a4Hz;
    Engine engine(settings);
    PushAll(engine, Mono(48000, 1, {{1000, -20}}));
    const auto note = engine.TakeInterval()->channels.at(0).note;
    ASSERT_TRUE(note);
    EXPECT_EQ(note->name, c.name);
    EXPECT_NEAR(note->cents, c.cents, 0.01);
  }
}

TEST(MeasureFrequency, FullScaleSinePeakBinReadsZeroDbfsWithEveryWindow) {
  // Centred on bin 1000, and halfway between bins (where only the flat-top keeps the level).
  struct Case {
    double hz;
    Window window;
    double peakDbfs, tolerance;
  };
  const Case cases[] = {
      {5859.375, Window::kHann, 0, 0.001},
      {5859.375, Window::kFlatTop, 0, 0.001},
      {5859.375, Window::kBlackmanHarris, 0, 0.001},
      {5862.3046875, Window::kFlatTop, 0, 0.005},
      {5862.3046875, Window::kHann, -1.42, 0.01},
      {5862.3046875, Window::kBlackmanHarris, -0.83, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << measure::WindowName(c.window) << " " << c.hz);
    Engine engine(SettingsWith(c.window, 2));
    PushAll(engine, measure_test::Signal(48000, 0.5, {{{c.hz, -0.0001}}, {{c.hz, -6.0206}}}));
    const auto& spectra = engine.LatestSpectra();
    ASSERT_EQ(spectra.size(), 2u);
    ASSERT_EQ(spectra[0].dbfs.size(), 4097u);
    EXPECT_DOUBLE_EQ(spectra[0].binHz, 48000.0 / 8192);
    const auto& left = spectra[0].dbfs;
    const float peak = *std::max_element(left.begin(), left.end());
    EXPECT_NEAR(peak, c.peakDbfs, c.tolerance);
    const auto& right = spectra[1].dbfs;
    EXPECT_NEAR(*std::max_element(right.begin(), right.end()), c.peakDbfs - 6.0206, c.tolerance);
  }
}

TEST(MeasureFrequency, MixesInStereoAreTheSumAndTheDifference) {
  auto settings = SettingsWith(Window::kHann, 2);
  settings.mixes = true;
  Engine engine(settings);
  // The same 1 kHz tone on both sides, and 3 kHz on the left only.
  PushAll(engine, measure_test::Signal(48000, 0.5, {{{1000, -20}, {3000, -30}}, {{1000, -20}}}));
  std::vector<measure::Spectrum> averaged;
  ASSERT_TRUE(engine.TakeInterval(&averaged));
  const std::vector<measure::Spectrum>* both[] = {&engine.LatestSpectra(), &averaged};
  for (const auto* spectra : both) {
    ASSERT_EQ(spectra->size(), 4u);
    auto at = [&](int index, double hz) {
      const auto& s = (*spectra)[index];
      return s.dbfs[static_cast<std::size_t>(std::lround(hz / s.binHz))];
    };
    // The bins nearest the tones.
    EXPECT_NEAR(at(2, 1000), at(0, 1000), 0.01);           // (L+R)/2 of equal tones: the tone
    EXPECT_LT(at(3, 1000), at(0, 1000) - 100);             // (L-R)/2: nothing
    EXPECT_NEAR(at(2, 3000), at(0, 3000) - 6.0206, 0.01);  // half of the left's own
    EXPECT_NEAR(at(3, 3000), at(0, 3000) - 6.0206, 0.01);
  }
}
