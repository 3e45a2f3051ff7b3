// The calibrator's tone check (what --calibrate and the analysis window's calibration take as a
// calibrator), as a table of interval readings, and the listening that makes those intervals
// from the frames a live view gets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measure/Calibration.h"

namespace {

namespace calibration = measure::calibration;

// A calibrator's 1 kHz tone at -20 dBFS in the left channel (nearly all its power in the tone,
// its sample peak 3.01 dB above), and a quiet right channel.
measure::Readings ToneInterval() {
  measure::Readings r;
  measure::ChannelReadings tone;
  tone.rmsDbfs = -20;
  tone.f0Hz = 1000;
  tone.f0Dbfs = -20.05;
  tone.peakDbfs = -16.99;
  measure::ChannelReadings quiet;
  quiet.rmsDbfs = -90;
  r.channels = {tone, quiet};
  return r;
}

TEST(CalibrationTone, IsTakenOnlyWhenSteadyTonalUnclippedAndHeard) {
  struct Case {
    const char* name;
    int intervals;
    std::function<void(int interval, measure::Readings&)> change;
    std::optional<double> dbfs;  // the tone's level when taken
    const char* error;           // else
  };
  const Case cases[] = {
      {"steady", 6, [](int, measure::Readings&) {}, -20.0, nullptr},
      {"in the right channel, the louder", 6,
       [](int, measure::Readings& r) { std::swap(r.channels[0], r.channels[1]); }, -20.0, nullptr},
      // 10 lg of the mean of 10^-2 and 10^-2.04.
      {"within 0.5 dB: the power mean", 6,
       [](int i, measure::Readings& r) { r.channels[0].rmsDbfs = i % 2 == 0 ? -20.0 : -20.4; },
       -20.1947, nullptr},
      {"varying by 0.6 dB", 6,
       [](int i, measure::Readings& r) { r.channels[0].rmsDbfs = i == 3 ? -20.6 : -20.0; },
       std::nullopt, "the tone is not steady: its level varies by 0.60 dB"},
      {"a clipped sample", 6,
       [](int i, measure::Readings& r) { r.channels[0].clippedSamples = i == 4 ? 1 : 0; },
       std::nullopt, "the input clips: turn its gain down and calibrate again"},
      {"a peak at -0.05 dBFS", 6,
       [](int i, measure::Readings& r) {
         if (i == 2) r.channels[0].peakDbfs = -0.05;
       },
       std::nullopt, "the input clips: turn its gain down and calibrate again"},
      {"quiet, at -85 dBFS", 6,
       [](int, measure::Readings& r) {
         r.channels[0].rmsDbfs = -85;
         r.channels[0].f0Dbfs = -85.05;
       },
       std::nullopt, "the input is silent: no calibrator tone"},
      {"digital silence", 6,
       [](int, measure::Readings& r) {
         r.channels = {measure::ChannelReadings{}, measure::ChannelReadings{}};
       },
       std::nullopt, "the input is silent: no calibrator tone"},
      {"noise with a tone 3 dB under it", 6,
       [](int, measure::Readings& r) { r.channels[0].f0Dbfs = -23; }, std::nullopt,
       "the sound is not a steady tone"},
      {"no fundamental in one interval", 6,
       [](int i, measure::Readings& r) {
         if (i == 5) r.channels[0].f0Hz.reset();
       },
       std::nullopt, "the sound is not a steady tone"},
      {"too few intervals", 5, [](int, measure::Readings&) {}, std::nullopt,
       "no sound came from the input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<measure::Readings> intervals;
    for (int i = 0; i < c.intervals; ++i) {
      intervals.push_back(ToneInterval());
      c.change(i, intervals.back());
    }
    std::string error;
    const std::optional<calibration::Tone> tone = calibration::FindTone(intervals, error);
    if (c.dbfs) {
      ASSERT_TRUE(tone) << error;
      EXPECT_NEAR(tone->dbfs, *c.dbfs, 1e-3);
      EXPECT_DOUBLE_EQ(tone->hz, 1000);
    } else {
      EXPECT_FALSE(tone);
      EXPECT_EQ(error, c.error);
    }
  }
}

// Frames ten times a second: the first second settles, the next three make six intervals of five
// frames each, taken when the frame after them comes. Each interval's level is the power mean of
// its frames', its clipped samples those counted in it (not the engine's total before the start).
TEST(CalibrationListener, MakesHalfSecondIntervalsOfTheFramesAfterASecond) {
  calibration::Listener listener;
  int frames = 0;
  for (bool more = true; more && frames < 100; ++frames) {
    measure::Readings r = ToneInterval();
    r.timeS = 0.1 * (frames + 1);
    r.channels[0].rmsDbfs = frames % 2 == 0 ? -20.0 : -20.4;
    r.channels[0].clippedSamples = frames < 27 ? 40 : 43;  // 3 more in the interval of 25..29
    more = listener.TakeFrame(r);
  }
  EXPECT_EQ(frames, 41);
  ASSERT_TRUE(listener.Done());
  ASSERT_EQ(listener.Intervals().size(), 6u);
  EXPECT_EQ(listener.Heard(), 8);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const measure::ChannelReadings& c = listener.Intervals()[i].channels[0];
    // Frames 10 + 5i ... 14 + 5i: three at -20.0 and two at -20.4 for even i, the other way for
    // odd.
    const double even = 10 * std::log10((3 * 1e-2 + 2 * std::pow(10, -2.04)) / 5);
    const double odd = 10 * std::log10((2 * 1e-2 + 3 * std::pow(10, -2.04)) / 5);
    ASSERT_TRUE(c.rmsDbfs);
    EXPECT_NEAR(*c.rmsDbfs, i % 2 == 0 ? even : odd, 1e-9);
    EXPECT_EQ(c.clippedSamples, i == 3 ? 3u : 0u);
    ASSERT_TRUE(c.f0Hz);
    EXPECT_DOUBLE_EQ(*c.f0Hz, 1000);
  }
  EXPECT_FALSE(listener.TakeFrame(ToneInterval()));
}

}  // namespace
