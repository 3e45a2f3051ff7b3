// The measuring engine's levels: RMS and peak per AES17, DC, clipped and bad samples, silence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "measure/Measure.h"
#include "signals.h"

using measure::Engine;
using measure::Readings;
using measure::Window;
using measure_test::Mono;
using measure_test::PushAll;
using measure_test::SettingsWith;
using measure_test::Tone;

TEST(MeasureLevels, SineRmsAndPeakReadTheirLevelOverTheIntervalAndTheFrame) {
  // 997 Hz: a whole number of cycles in a second, and no whole number in a frame.
  for (double dbfs : {0.0, -20.0, -60.0}) {
    SCOPED_TRACE(dbfs);
    Engine engine(SettingsWith(Window::kHann));
    PushAll(engine, Mono(48000, 1, {{997, dbfs, 0.1}}));
    const auto interval = engine.TakeInterval();
    ASSERT_TRUE(interval);
    const auto& levels = interval->channels.at(0);
    EXPECT_NEAR(*levels.rmsDbfs, dbfs, 0.02);
    EXPECT_NEAR(*levels.peakDbfs, dbfs, 0.02);
    EXPECT_NEAR(*levels.dcPercent, 0, 1e-4);
    const auto& frame = engine.Latest()->channels.at(0);
    EXPECT_NEAR(*frame.rmsDbfs, dbfs, 0.02);
    EXPECT_NEAR(*frame.f0Dbfs, dbfs, 0.02);
    // 170.2 periods in the frame: the plain mean would read up to 0.2 % at full scale.
    EXPECT_NEAR(*frame.dcPercent, 0, 1e-4);
  }
}

TEST(MeasureLevels, SquareReadsPlusThreeDbAndDcItsPercentOfFullScale) {
  struct Case {
    float high, low;
    double rmsDbfs, peakDbfs, dcPercent;
  };
  const Case cases[] = {
      {0.5f, -0.5f, 20 * std::log10(0.5) + 10 * std::log10(2.0), 20 * std::log10(0.5), 0},
      {0.75f, -0.25f, 10 * std::log10(2 * (0.75 * 0.75 + 0.25 * 0.25) / 2), 20 * std::log10(0.75),
       25},
      {-0.1f, -0.1f, 20 * std::log10(0.1) + 10 * std::log10(2.0), -20, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.high);
    Engine engine(SettingsWith(Window::kHann));
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 24) % 2 ? c.low : c.high;
    PushAll(engine, samples);
    const auto levels = engine.TakeInterval()->channels.at(0);
    EXPECT_NEAR(*levels.rmsDbfs, c.rmsDbfs, 0.001);
    EXPECT_NEAR(*levels.peakDbfs, c.peakDbfs, 0.001);
    EXPECT_NEAR(*levels.dcPercent, c.dcPercent, 1e-4);
    // The frame, 170.7 periods long, reads the offset alone too.
    EXPECT_NEAR(*engine.Latest()->channels.at(0).dcPercent, c.dcPercent, 1e-3);
  }
}

TEST(MeasureLevels, IntervalLevelsCoverEverySampleSinceTheLastTake) {
  Engine engine(SettingsWith(Window::kHann));
  PushAll(engine, Mono(48000, 1, {{1000, -20}}));
  ASSERT_TRUE(engine.TakeInterval());
  // Half a second at -20 dBFS and half at -40: the mean power is (0.01 + 0.0001) / 2.
  PushAll(engine, Mono(48000, 0.5, {{1000, -20}}));
  PushAll(engine, Mono(48000, 0.5, {{1000, -40}}));
  const auto levels = engine.TakeInterval()->channels.at(0);
  EXPECT_NEAR(*levels.rmsDbfs, 10 * std::log10((0.01 + 0.0001) / 2), 0.02);
  EXPECT_NEAR(*levels.peakDbfs, -20, 0.02);
  EXPECT_NEAR(engine.Latest()->channels.at(0).rmsDbfs.value(), -40, 0.02);
}

TEST(MeasureLevels, ClippedSamplesAreCountedLatchedAndReset) {
  struct Case {
    float clipLevel;
    std::vector<float> bad;  // each counts as clipped
    std::vector<float> good;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.0f, {1.0f, -1.0f, 1.5f, -3e38f, inf, -inf, nan}, {0.99999994f, -0.99999994f}},
      {32767.0f / 32768, {32767.0f / 32768, -1.0f}, {32766.0f / 32768, -32766.0f / 32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clipLevel);
    auto settings = SettingsWith(Window::kHann, 2);
    settings.clipLevel = c.clipLevel;
    Engine engine(settings);
    // The bad samples on the left, the good ones on the right, within a second of a tone.
    std::vector<float> samples = measure_test::Signal(48000, 1, {{{1000, -20}}, {{1000, -20}}});
    for (std::size_t i = 0; i < c.bad.size(); ++i) samples[2 * (1000 + 10 * i)] = c.bad[i];
    for (std::size_t i = 0; i < c.good.size(); ++i) samples[2 * (3000 + 10 * i) + 1] = c.good[i];
    PushAll(engine, samples);
    auto readings = engine.TakeInterval();
    ASSERT_TRUE(readings);
    EXPECT_EQ(readings->channels.at(0).clippedSamples, c.bad.size());
    EXPECT_EQ(readings->channels.at(1).clippedSamples, 0u);
    // Latched: a clean second later still shows them.
    PushAll(engine, measure_test::Signal(48000, 1, {{{1000, -20}}, {{1000, -20}}}));
    readings = engine.TakeInterval();
    EXPECT_EQ(readings->channels.at(0).clippedSamples, c.bad.size());
    EXPECT_EQ(engine.Latest()->channels.at(0).clippedSamples, c.bad.size());
    engine.ResetClipped();
    PushAll(engine, measure_test::Signal(48000, 1, {{{1000, -20}}, {{1000, -20}}}));
    EXPECT_EQ(engine.TakeInterval()->channels.at(0).clippedSamples, 0u);
    EXPECT_EQ(engine.Latest()->channels.at(0).clippedSamples, 0u);
  }
}

namespace {

// Every reading a channel can have, when present, is a finite number.
void ExpectAllReadingsFinite(const measure::ChannelReadings& r) {
  for (const auto& value : {r.rmsDbfs, r.peakDbfs, r.dcPercent, r.f0Hz, r.f0Dbfs, r.thdPercent,
                            r.thdDb, r.thdnDb, r.sinadDb, r.snrDb, r.humHz}) {
    if (value) {
      EXPECT_TRUE(std::isfinite(*value));
    }
  }
  if (r.note) {
    EXPECT_TRUE(std::isfinite(r.note->cents));
  }
}

}  // namespace

TEST(MeasureLevels, BadSamplesNeverMakeAReadingNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A tone with bad samples scattered in it, and a stream of nothing but bad samples.
  for (bool onlyBad : {false, true}) {
    for (Window window : measure_test::kAllWindows) {
      SCOPED_TRACE(measure::WindowName(window));
      Engine engine(SettingsWith(window));
      std::vector<float> samples = Mono(48000, 1, {{1000, -20}});
      const float bad[] = {nan, inf, -inf, 3e38f, -3e38f};
      for (std::size_t i = 0; i < samples.size(); ++i) {
        if (onlyBad || i % 4801 == 7) samples[i] = bad[i % 5];
      }
      PushAll(engine, samples);
      const auto interval = engine.TakeInterval();
      ASSERT_TRUE(interval);
      ExpectAllReadingsFinite(interval->channels.at(0));
      ExpectAllReadingsFinite(engine.Latest()->channels.at(0));
      for (float db : engine.LatestSpectra().at(0).dbfs) ASSERT_TRUE(std::isfinite(db));
      if (!onlyBad) {
        // A NaN counts as 0, an infinity as the top code: a few of them barely move the tone.
        EXPECT_NEAR(*interval->channels.at(0).f0Hz, 1000, 0.5);
        EXPECT_GE(interval->channels.at(0).clippedSamples, 9u);
      } else {
        EXPECT_EQ(interval->channels.at(0).clippedSamples, samples.size());
      }
    }
  }
}

TEST(MeasureLevels, DigitalSilenceAndDenormalsHaveNoLevelInDb) {
  const float tiny[] = {0.0f, -0.0f, 1e-40f, -1e-42f, std::numeric_limits<float>::denorm_min()};
  for (float value : tiny) {
    SCOPED_TRACE(value);
    Engine engine(SettingsWith(Window::kHann));
    PushAll(engine, std::vector<float>(48000, value));
    const auto interval = engine.TakeInterval();
    ASSERT_TRUE(interval);
    for (const auto* r : {&interval->channels.at(0), &engine.Latest()->channels.at(0)}) {
      EXPECT_FALSE(r->rmsDbfs);
      EXPECT_FALSE(r->peakDbfs);
      EXPECT_FALSE(r->f0Hz);
      EXPECT_FALSE(r->note);
      EXPECT_FALSE(r->thdDb);
      EXPECT_FALSE(r->snrDb);
      EXPECT_FALSE(r->humHz);
      EXPECT_EQ(r->dcPercent, 0.0);
      EXPECT_EQ(r->clippedSamples, 0u);
    }
    for (float db : engine.LatestSpectra().at(0).dbfs) EXPECT_EQ(db, -300.0f);
  }
}
