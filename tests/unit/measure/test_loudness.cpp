// The loudness meter against EBU Tech 3341 (momentary, short-term, integrated, their maxima),
// EBU Tech 3342 (loudness range) and ITU-R BS.1770-4 Annex 2 (true peak), with the signals
// computed from their definitions.
//
// Levels: a sine at L dBFS has peak amplitude 10^(L/20). A stereo 1 kHz sine at L dBFS in both
// channels reads L LUFS: each channel's mean square is A^2/2 (-3.01 dB), the two channels add
// (+3.01 dB), and the K-weighting's gain at 1 kHz (about +0.7 dB) is what BS.1770's -0.691 takes
// out.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "loudness_signals.h"
#include "measure/Loudness.h"
#include "measure/TruePeak.h"

using loudness_test::Amplitude;
using loudness_test::FadedSine;
using loudness_test::PushAll;
using loudness_test::Segment;
using loudness_test::Segments;
using loudness_test::Silence;
using loudness_test::Stereo;
using measure::Loudness;
using measure::LoudnessReadings;

namespace {

constexpr double kRate = 48000;
constexpr double kLoudnessTolerance = 0.1;  // Tech 3341: +-0.1 LU
constexpr double kRangeTolerance = 1;       // Tech 3342: +-1 LU
// The rates the 10 ms points are tried at: whole samples (48000, 44100) and not (22050).
const double kRates[] = {48000, 44100, 22050};

LoudnessReadings Measure(const std::vector<float>& samples, int channels = 2, double rateHz = kRate,
                         bool truePeak = true) {
  Loudness meter(rateHz, channels, truePeak);
  PushAll(meter, samples, channels);
  return meter.Readings();
}

void ExpectSame(const LoudnessReadings& a, const LoudnessReadings& b) {
  EXPECT_EQ(a.momentary, b.momentary);
  EXPECT_EQ(a.shortTerm, b.shortTerm);
  EXPECT_EQ(a.momentaryMax, b.momentaryMax);
  EXPECT_EQ(a.shortTermMax, b.shortTermMax);
  EXPECT_EQ(a.integrated, b.integrated);
  EXPECT_EQ(a.range, b.range);
  EXPECT_EQ(a.truePeakDbtp, b.truePeakDbtp);
}

// Tech 3341 case 9's programme: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS in turn, 20 s. Any 3 s
// window holds one period: (1.34 * 10^-2 + 1.66 * 10^-3) / 3 is -22.99 LUFS.
std::vector<Segment> Case9() {
  std::vector<Segment> segments;
  for (double t = 0; t < 20 - 1e-9;) {
    const double high = std::min(1.34, 20 - t);
    segments.push_back({high, -20});
    t += high;
    const double low = std::min(1.66, 20 - t);
    if (low > 1e-9) segments.push_back({low, -30});
    t += low;
  }
  return segments;
}

// Tech 3341 case 12's: 0.18 s at -20 dBFS and 0.22 s at -30 dBFS in turn, 20 s. Any 400 ms
// window holds one period: (0.18 * 10^-2 + 0.22 * 10^-3) / 0.4 is -22.97 LUFS.
std::vector<Segment> Case12() {
  std::vector<Segment> segments;
  for (int i = 0; i < 50; ++i) {
    segments.push_back({0.18, -20});
    segments.push_back({0.22, -30});
  }
  return segments;
}

}  // namespace

TEST(Loudness, Tech3341TonesReadTheirLevelAndTheGatesDropTheQuietParts) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double lufs;
    bool steady;  // one level throughout: momentary and short-term read it too
  };
  const Case cases[] = {
      {"case 1", {{20, -23}}, -23, true},
      {"case 2", {{20, -33}}, -33, true},
      // The relative gate (10 LU under the ungated -24.2) drops the -36 dBFS parts.
      {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23, false},
      // The absolute gate drops the -72 dBFS parts, the relative one the -36.
      {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23, false},
      // Nothing gated: (40 * 10^-2.6 + 20.1 * 10^-2) / 60.1 is -23.00 LUFS.
      {"case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessReadings r = Measure(Segments(c.segments), 2, kRate, false);
    ASSERT_TRUE(r.integrated);
    EXPECT_NEAR(*r.integrated, c.lufs, kLoudnessTolerance);
    if (c.steady) {
      ASSERT_TRUE(r.momentary && r.shortTerm);
      EXPECT_NEAR(*r.momentary, c.lufs, kLoudnessTolerance);
      EXPECT_NEAR(*r.shortTerm, c.lufs, kLoudnessTolerance);
    }
  }
}

TEST(Loudness, MonoIsOneChannelOfWeightOne) {
  // Tech 3341 case 1's sine in one channel: 3.01 dB under the stereo reading.
  const LoudnessReadings r = Measure(Segments({{20, -23}}, 1), 1);
  const double lufs = -23 - 10 * std::log10(2.0);
  ASSERT_TRUE(r.momentary && r.shortTerm && r.integrated);
  EXPECT_NEAR(*r.momentary, lufs, kLoudnessTolerance);
  EXPECT_NEAR(*r.shortTerm, lufs, kLoudnessTolerance);
  EXPECT_NEAR(*r.integrated, lufs, kLoudnessTolerance);
  ASSERT_EQ(r.truePeakDbtp.size(), 1u);
  ASSERT_TRUE(r.truePeakDbtp[0]);
  EXPECT_NEAR(*r.truePeakDbtp[0], -23, 0.1);
}

TEST(Loudness, Tech3341Case9ShortTermIsConstantAfterThreeSeconds) {
  for (double rate : kRates) {
    SCOPED_TRACE(rate);
    Loudness meter(rate, 2, false);
    double worst = 0;
    int read = 0;
    PushAll(meter, Segments(Case9(), 2, rate), 2, static_cast<std::size_t>(rate / 10), rate,
            [&](const LoudnessReadings& r, double t) {
              if (t < 3 - 1e-9) return;
              ASSERT_TRUE(r.shortTerm) << t;
              worst = std::max(worst, std::fabs(*r.shortTerm + 23));
              ++read;
            });
    EXPECT_EQ(read, 171);  // 3.0 s .. 20.0 s every 100 ms
    EXPECT_LE(worst, kLoudnessTolerance);
    const LoudnessReadings r = meter.Readings();
    ASSERT_TRUE(r.shortTermMax);
    EXPECT_NEAR(*r.shortTermMax, -23, kLoudnessTolerance);
  }
}

TEST(Loudness, Tech3341Case12MomentaryIsConstantAfterOneSecond) {
  for (double rate : kRates) {
    SCOPED_TRACE(rate);
    Loudness meter(rate, 2, false);
    double worst = 0;
    PushAll(meter, Segments(Case12(), 2, rate), 2, static_cast<std::size_t>(rate / 100), rate,
            [&](const LoudnessReadings& r, double t) {
              if (t < 1 - 1e-9) return;
              ASSERT_TRUE(r.momentary) << t;
              worst = std::max(worst, std::fabs(*r.momentary + 23));
            });
    EXPECT_LE(worst, kLoudnessTolerance);
    const LoudnessReadings r = meter.Readings();
    ASSERT_TRUE(r.momentaryMax);
    EXPECT_NEAR(*r.momentaryMax, -23, kLoudnessTolerance);
  }
}

TEST(Loudness, Tech3341Case10ShortTermMaxCatchesA3SecondBurstWhereverItStarts) {
  // A burst offset by n * 150 ms from the 100 ms points: the best window misses at most 50 ms of
  // it, -0.07 dB. Taken every second instead, the maximum would miss up to 0.5 s (-0.8 dB).
  for (int n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    const LoudnessReadings r =
        Measure(Segments({Silence((n - 1) * 0.15), {3, -23}, Silence(0.5)}), 2, kRate, false);
    ASSERT_TRUE(r.shortTermMax);
    EXPECT_NEAR(*r.shortTermMax, -23, kLoudnessTolerance);
  }
}

TEST(Loudness, Tech3341Case13MomentaryMaxCatchesA400msBurstWhereverItStarts) {
  // A burst offset by n * 20 ms: on a 10 ms point each time. Taken every 100 ms instead, the
  // maximum would miss up to 40 ms of it (-0.46 dB).
  for (double rate : kRates) {
    for (int n = 1; n <= 20; ++n) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, n " << n);
      const LoudnessReadings r = Measure(
          Segments({Silence((n - 1) * 0.02), {0.4, -23}, Silence(0.1)}, 2, rate), 2, rate, false);
      ASSERT_TRUE(r.momentaryMax);
      EXPECT_NEAR(*r.momentaryMax, -23, kLoudnessTolerance);
    }
  }
}

TEST(Loudness, TheTenMillisecondPointsDoNotDriftFromTheStart) {
  // At 22050 Hz point k lies at round(220.5 k): 220 and 221 samples apart. A 400 ms burst that
  // starts on a point fills one momentary window exactly, 103.4 s in as at the start. Points
  // 220 samples apart would have drifted 5170 samples by then, and the best window would miss
  // 90 samples of the burst (-0.04 dB).
  const double rate = 22050;
  const LoudnessReadings early =
      Measure(Segments({{0.4, -23}, Silence(0.1)}, 2, rate), 2, rate, false);
  const LoudnessReadings late =
      Measure(Segments({Silence(103.4), {0.4, -23}, Silence(0.1)}, 2, rate), 2, rate, false);
  ASSERT_TRUE(early.momentaryMax && late.momentaryMax);
  EXPECT_NEAR(*early.momentaryMax, -23, kLoudnessTolerance);
  EXPECT_NEAR(*late.momentaryMax, *early.momentaryMax, 0.01);
}

TEST(Loudness, MaximaAreTheValuesAtThePoints) {
  // A burst that ends on a point, the audio pushed up to there: the maximum is the value the
  // meter reads at that moment (the window holds the burst, nothing quieter).
  for (double rate : kRates) {
    SCOPED_TRACE(rate);
    const std::vector<float> momentaryBurst = Segments({Silence(0.05), {0.4, -23}}, 2, rate);
    const LoudnessReadings m = Measure(momentaryBurst, 2, rate, false);
    ASSERT_TRUE(m.momentary && m.momentaryMax);
    EXPECT_NEAR(*m.momentaryMax, *m.momentary, 1e-6);
    const std::vector<float> shortTermBurst = Segments({Silence(0.7), {3, -23}}, 2, rate);
    const LoudnessReadings s = Measure(shortTermBurst, 2, rate, false);
    ASSERT_TRUE(s.shortTerm && s.shortTermMax);
    EXPECT_NEAR(*s.shortTermMax, *s.shortTerm, 1e-6);
  }
}

TEST(Loudness, Tech3342RangeSpansTheLevelsThatPassItsGates) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double lu;
  };
  const Case cases[] = {
      {"case 1", {{20, -20}, {20, -30}}, 10},
      {"case 2", {{20, -20}, {20, -15}}, 5},
      {"case 3", {{20, -40}, {20, -20}}, 20},
      // The relative gate (20 LU under the mean short-term level, -26.7) drops the -50 parts.
      {"case 4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessReadings r = Measure(Segments(c.segments), 2, kRate, false);
    ASSERT_TRUE(r.range);
    EXPECT_NEAR(*r.range, c.lu, kRangeTolerance);
  }
}

// Short-term loudness and range come from the meter's own 10 ms energies where 10 ms is a whole
// number of samples; libebur128, the field's reference, computes both from the samples. Fed the
// same programmes, the two agree: exactly (to rounding) from every block, and to the histogram's
// 0.1 LU bins from a histogram (a block on a bin's edge may land on either side).
TEST(Loudness, ShortTermAndRangeAgreeWithLibebur128) {
  struct Programme {
    const char* name;
    std::vector<Segment> segments;
  };
  std::vector<Segment> gliding;  // 60 s from -45 to -15 dBFS in 0.25 dB steps, then back
  for (int i = 0; i <= 120; ++i) gliding.push_back({0.25, -45 + 0.25 * i});
  for (int i = 120; i >= 0; --i) gliding.push_back({0.25, -45 + 0.25 * i});
  std::vector<Segment> quietParts;  // Tech 3342 case 4's shape, with silences between
  for (const double db : {-50.0, -35.0, -20.0, -35.0, -50.0}) {
    quietParts.push_back({7.3, db});
    quietParts.push_back(Silence(1.7));
  }
  const Programme programmes[] = {
      {"Tech 3342 case 1", {{20, -20}, {20, -30}}},
      {"Tech 3342 case 3", {{20, -40}, {20, -20}}},
      {"gliding", gliding},
      {"with silences", quietParts},
  };
  struct Mode {
    bool exact;
    double tolerance;
  };
  for (const Mode mode : {Mode{true, 1e-9}, Mode{false, 0.1 + 1e-9}}) {
    for (const double rate : {48000.0, 44100.0}) {
      for (const Programme& p : programmes) {
        SCOPED_TRACE(testing::Message() << p.name << " at " << rate << " Hz, "
                                        << (mode.exact ? "every block" : "histogram"));
        const std::vector<float> samples = Segments(p.segments, 2, rate);
        Loudness meter(rate, 2, false, mode.exact);
        const int histogram = mode.exact ? 0 : EBUR128_MODE_HISTOGRAM;
        std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> reference(
            ebur128_init(2, static_cast<unsigned long>(rate),
                         EBUR128_MODE_S | EBUR128_MODE_LRA | histogram),
            [](ebur128_state* st) { ebur128_destroy(&st); });
        ASSERT_TRUE(reference);
        // In whole seconds, so that each reading falls on one of the meter's points.
        const std::size_t second = static_cast<std::size_t>(rate) * 2;
        for (std::size_t at = 0; at + second <= samples.size(); at += second) {
          meter.Push(samples.data() + at, second / 2);
          ebur128_add_frames_float(reference.get(), samples.data() + at, second / 2);
          const LoudnessReadings r = meter.Readings();
          double lufs = 0;
          if (ebur128_loudness_shortterm(reference.get(), &lufs) == EBUR128_SUCCESS &&
              std::isfinite(lufs) && at + second >= 3 * second) {
            ASSERT_TRUE(r.shortTerm) << "at " << (at + second) / second << " s";
            EXPECT_NEAR(*r.shortTerm, lufs, 1e-9) << "at " << (at + second) / second << " s";
          }
        }
        double lra = 0;
        ASSERT_EQ(ebur128_loudness_range(reference.get(), &lra), EBUR128_SUCCESS);
        const LoudnessReadings r = meter.Readings();
        ASSERT_TRUE(r.range);
        EXPECT_GT(lra, 1);
        EXPECT_NEAR(*r.range, lra, mode.tolerance);
      }
    }
  }
}

TEST(Loudness, TruePeakOfAQuarterRateSineAt45DegreesReadsItsAmplitude) {
  // At a quarter of the rate and 45 degrees the samples fall at +-0.7071 of the amplitude: the
  // peaks lie halfway between samples, 3.01 dB above the sample peak.
  const std::vector<float> sine = FadedSine(kRate / 4, -6, std::numbers::pi / 4);
  float samplePeak = 0;
  for (std::size_t i = sine.size() / 2; i < sine.size(); ++i) {
    samplePeak = std::max(samplePeak, std::fabs(sine[i]));
  }
  EXPECT_NEAR(20 * std::log10(samplePeak), -6 - 10 * std::log10(2.0), 1e-3);
  const LoudnessReadings r = Measure(Stereo(sine, sine));
  ASSERT_EQ(r.truePeakDbtp.size(), 2u);
  for (const auto& dbtp : r.truePeakDbtp) {
    ASSERT_TRUE(dbtp);
    EXPECT_NEAR(*dbtp - 20 * std::log10(samplePeak), 10 * std::log10(2.0), 0.5);
  }
}

TEST(Loudness, TruePeakIsPerChannel) {
  const LoudnessReadings r = Measure(Stereo(FadedSine(997, -6, 0.3), FadedSine(997, -12, 1.1)));
  ASSERT_EQ(r.truePeakDbtp.size(), 2u);
  ASSERT_TRUE(r.truePeakDbtp[0] && r.truePeakDbtp[1]);
  EXPECT_NEAR(*r.truePeakDbtp[0], -6, 0.1);
  EXPECT_NEAR(*r.truePeakDbtp[1], -12, 0.1);
}

TEST(TruePeak, SinesReadTheirPeakOnTheFourTimesGrid) {
  // An ideal interpolator reads the largest |A sin(2 pi f t + phase)| over the points t of the
  // 4 times grid, i/4 samples: up to 0.47 dB under A at 20 kHz, when the peaks fall between the
  // points. The filter's error on top of that: within +-0.1 dB to 20 kHz.
  for (double hz : {100.0, 997.0, 5000.0, 12000.0, 15000.0, 16000.0, 18000.0, 20000.0}) {
    for (double phase : {0.0, std::numbers::pi / 4, std::numbers::pi / 6, 1.0}) {
      SCOPED_TRACE(testing::Message() << hz << " Hz, phase " << phase);
      const double seconds = 0.5;
      const std::vector<float> sine = FadedSine(hz, -3, phase, seconds);
      double ideal = 0;  // after the fade, over all but the last 8 samples (not interpolated yet)
      for (std::size_t i = 4 * static_cast<std::size_t>(0.02 * kRate); i < 4 * (sine.size() - 8);
           ++i) {
        const double t = static_cast<double>(i) / 4 / kRate;
        ideal = std::max(ideal, std::fabs(std::sin(2 * std::numbers::pi * hz * t + phase)));
      }
      ideal *= Amplitude(-3);
      measure::TruePeak meter(1);
      meter.Push(sine.data(), sine.size());
      EXPECT_NEAR(20 * std::log10(meter.Peak(0) / ideal), 0, 0.1);
    }
  }
}

TEST(TruePeak, NeverReadsBelowTheSamplePeak) {
  // A lone full-scale sample: phase 0 of the interpolator is the samples themselves.
  std::vector<float> click(1000, 0.0f);
  click[500] = -1;
  measure::TruePeak meter(1);
  meter.Push(click.data(), click.size());
  EXPECT_FLOAT_EQ(meter.Peak(0), 1);
}

TEST(Loudness, ReadingsDoNotDependOnHowTheAudioIsCutIntoPushes) {
  const std::vector<float> samples =
      Segments({{0.73, -30}, {1.21, -14}, Silence(0.5), {2.6, -24}, {0.4, -9}});
  const LoudnessReadings whole = Measure(samples);
  for (std::size_t piece : {1u, 7u, 479u, 4801u}) {
    SCOPED_TRACE(piece);
    Loudness meter(kRate, 2);
    PushAll(meter, samples, 2, piece);
    ExpectSame(meter.Readings(), whole);
  }
}

TEST(Loudness, NanAndInfinityCountAsZero) {
  std::vector<float> samples = Segments({{5, -20}});
  std::vector<float> zeroed = samples;
  const std::size_t at[] = {1000, 48001, 120000, 200001};
  const float bad[] = {
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::signaling_NaN()};
  for (std::size_t i = 0; i < 4; ++i) {
    samples[at[i]] = bad[i];
    zeroed[at[i]] = 0;
  }
  const LoudnessReadings r = Measure(samples);
  ExpectSame(r, Measure(zeroed));
  ASSERT_TRUE(r.momentary && r.integrated && r.truePeakDbtp[0] && r.truePeakDbtp[1]);
  EXPECT_NEAR(*r.integrated, -20, kLoudnessTolerance);
  EXPECT_NEAR(*r.truePeakDbtp[0], -20, 0.5);
}

TEST(Loudness, ReadingsWithoutMeaningAreAbsent) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    bool momentary, shortTerm, momentaryMax, shortTermMax, integrated, range, truePeak;
    bool meterTruePeak = true;
  };
  const bool T = true, F = false;
  const Case cases[] = {
      {"digital silence", {Silence(5)}, F, F, F, F, F, F, F},
      {"390 ms of tone", {{0.39, -23}}, F, F, F, F, F, F, T},
      {"400 ms of tone", {{0.4, -23}}, T, F, T, F, T, F, T},
      {"2.99 s of tone", {{2.99, -23}}, T, F, T, F, T, F, T},
      // One range block (at 3 s): no range yet; the second comes at 4 s.
      {"3 s of tone", {{3, -23}}, T, T, T, T, T, F, T},
      {"3.99 s of tone", {{3.99, -23}}, T, T, T, T, T, F, T},
      {"4 s of tone", {{4, -23}}, T, T, T, T, T, T, T},
      // Nothing passes the absolute gate (-70 LUFS).
      {"-80 dBFS", {{10, -80}}, T, T, T, T, F, F, T},
      // Range blocks at 3 s (-14.8 LUFS) and 4 s (-65): the second is 20 LU under their mean.
      {"one range block passes the gates", {{1, -10}, {3, -65}}, T, T, T, T, T, F, T},
      // The last 3 s are digital silence (the weighting filters' tail is not a reading).
      {"tone, then 3 s of silence", {{1, -23}, Silence(3)}, F, F, T, T, T, F, T},
      {"tone, then 400 ms of silence", {{5, -23}, Silence(0.4)}, F, T, T, T, T, T, T},
      {"meter without true peak", {{5, -23}}, T, T, T, T, T, T, F, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessReadings r = Measure(Segments(c.segments), 2, kRate, c.meterTruePeak);
    const std::optional<double>* readings[] = {&r.momentary,    &r.shortTerm,  &r.momentaryMax,
                                               &r.shortTermMax, &r.integrated, &r.range};
    const bool expected[] = {c.momentary,    c.shortTerm,  c.momentaryMax,
                             c.shortTermMax, c.integrated, c.range};
    const char* names[] = {"momentary",    "shortTerm",  "momentaryMax",
                           "shortTermMax", "integrated", "range"};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(readings[i]->has_value(), expected[i]) << names[i];
      if (readings[i]->has_value()) {
        EXPECT_TRUE(std::isfinite(**readings[i])) << names[i];
      }
    }
    double loudest = -std::numeric_limits<double>::infinity();
    for (const Segment& s : c.segments) loudest = std::max(loudest, s.dbfs.value_or(loudest));
    ASSERT_EQ(r.truePeakDbtp.size(), 2u);
    for (const auto& dbtp : r.truePeakDbtp) {
      EXPECT_EQ(dbtp.has_value(), c.truePeak);
      if (dbtp) {
        EXPECT_NEAR(*dbtp, loudest, 0.1);
      }
    }
  }
}

TEST(Loudness, ResetStartsAfresh) {
  const std::vector<float> loud = Segments({{6, -10}});
  const std::vector<float> quiet = Segments({{4.5, -30}});
  Loudness meter(kRate, 2);
  PushAll(meter, loud);
  meter.Reset();
  const LoudnessReadings empty = meter.Readings();
  EXPECT_FALSE(empty.momentary || empty.shortTerm || empty.momentaryMax || empty.shortTermMax ||
               empty.integrated || empty.range || empty.truePeakDbtp[0] || empty.truePeakDbtp[1]);
  PushAll(meter, quiet);
  ExpectSame(meter.Readings(), Measure(quiet));
}
