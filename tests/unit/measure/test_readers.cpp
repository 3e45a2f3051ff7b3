// The readers of one stream as the measuring loop makes them: asking for bands (or another
// weighting of them) while measuring makes the bands anew and leaves the level meter's Leq and
// loudness going on, as a view that is shown or hidden must not restart them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "measuring/Readers.h"

namespace {

std::vector<float> StereoTone(double seconds, double hz = 1000) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / 48000.0));
    out[2 * i] = out[2 * i + 1] = x;
  }
  return out;
}

// The readers of a 48 kHz stereo float stream.
std::optional<measuring::Readers> Stereo48k(const measuring::Options& options) {
  std::string error;
  std::optional<measuring::Readers> readers =
      measuring::Readers::Make({48000, 2, 32}, options, error);
  EXPECT_TRUE(readers) << error;
  return readers;
}

TEST(Readers, BandsAskedForLaterLeaveTheMeterAndLoudnessGoingOn) {
  measuring::Options options;
  std::optional<measuring::Readers> readers = Stereo48k(options);
  ASSERT_TRUE(readers);
  const std::vector<float> second = StereoTone(1.0);
  readers->Push(second.data(), second.size() / 2);
  measuring::LiveReadings live;
  readers->TakeLive(live);
  EXPECT_EQ(live.bands, nullptr);
  ASSERT_EQ(live.meter.size(), 2u);
  EXPECT_NEAR(live.meter[0].leqSeconds, 1.0, 1e-9);

  options.bands = 3;
  options.bandWeighting = 'A';
  readers->SetBands(options);
  readers->Push(second.data(), second.size() / 2);
  readers->TakeLive(live);
  EXPECT_NEAR(live.meter[0].leqSeconds, 2.0, 1e-9) << "the meter started again";
  ASSERT_NE(live.bands, nullptr);
  ASSERT_EQ(live.bandLevels.size(), 2u);
  ASSERT_EQ(live.bandLevels[0].size(), live.bands->size());
  // The 1 kHz band holds the tone (A weighting: 0 dB there); the bands came a second ago.
  for (std::size_t b = 0; b < live.bands->size(); ++b) {
    if ((*live.bands)[b].nominal == "1k") {
      ASSERT_TRUE(live.bandLevels[0][b]);
      EXPECT_NEAR(*live.bandLevels[0][b], -6.02, 0.15);
    }
  }
  // Momentary loudness reads the whole 400 ms before the end: it did not start again either.
  EXPECT_TRUE(live.loudness.integrated.has_value());
}

// Without levels (a window that shows no meter) neither the meter nor loudness is measured;
// asked for later, they start then, and the engine goes on.
TEST(Readers, LevelsAreMeasuredOnlyWhenAskedFor) {
  measuring::Options options;
  options.levels = false;
  std::optional<measuring::Readers> readers = Stereo48k(options);
  ASSERT_TRUE(readers);
  const std::vector<float> second = StereoTone(1.0);
  readers->Push(second.data(), second.size() / 2);
  measuring::LiveReadings live;
  readers->TakeLive(live);
  EXPECT_TRUE(live.meter.empty());
  EXPECT_FALSE(live.loudness.momentary.has_value());
  std::optional<measuring::IntervalReadings> interval = readers->TakeInterval(false);
  ASSERT_TRUE(interval);
  EXPECT_EQ(interval->Extras(0).loudness, nullptr);
  EXPECT_EQ(interval->Extras(0).meter, nullptr);

  options.levels = true;
  readers->SetLevels(options);
  readers->Push(second.data(), second.size() / 2);
  readers->TakeLive(live);
  ASSERT_EQ(live.meter.size(), 2u);
  EXPECT_NEAR(live.meter[0].leqSeconds, 1.0, 1e-9);
  ASSERT_TRUE(live.loudness.momentary);
  EXPECT_NEAR(*live.loudness.momentary, -6.02 - 3.01 + 3.01, 0.1);
}

// The channel view's mixes (L+R, L-R) asked for while measuring make only the engine anew: the
// meter's Leq and loudness go on, and the spectra then include the mixes.
TEST(Readers, MixesAskedForLaterLeaveTheMeterAndLoudnessGoingOn) {
  measuring::Options options;
  std::optional<measuring::Readers> readers = Stereo48k(options);
  ASSERT_TRUE(readers);
  const std::vector<float> first = StereoTone(2.0), then = StereoTone(1.5);
  readers->Push(first.data(), first.size() / 2);
  EXPECT_EQ(readers->engine().LatestSpectra().size(), 2u);

  options.mixes = true;
  readers->SetMixes(options);
  readers->Push(then.data(), then.size() / 2);
  measuring::LiveReadings live;
  readers->TakeLive(live);
  ASSERT_EQ(live.meter.size(), 2u);
  EXPECT_NEAR(live.meter[0].leqSeconds, 3.5, 1e-9) << "the meter started again";
  EXPECT_TRUE(live.loudness.shortTerm) << "loudness started again: not 3 s of it";
  EXPECT_EQ(readers->engine().LatestSpectra().size(), 4u) << "no mixes";

  options.mixes = false;
  readers->SetMixes(options);
  readers->Push(then.data(), then.size() / 2);
  EXPECT_EQ(readers->engine().LatestSpectra().size(), 2u);
}

}  // namespace
