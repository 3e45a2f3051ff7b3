// Fractional-octave bands per IEC 61260-1:2014: the bands' frequencies and labels, and the band
// analyser against the class 1 limits of relative attenuation, its midband readings, its power
// sum over noise, silence, and its Gap and Reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "measure/Bands.h"
#include "signals.h"

using measure::Band;
using measure::BandAnalyser;
using measure::OctaveBands;

namespace {

const double kG = std::pow(10.0, 0.3);
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRates[] = {48000, 44100};

// Class 1 limits on relative attenuation for octave bands at Omega = G^exponent above the
// midband (and mirrored below it). At the edge G^(1/2) both the limit just inside (at most 5.3)
// and the one just outside (at least 1.2) hold, the attenuation being continuous there.
struct Limit {
  double exponent;
  double low;
  double high;
};
constexpr Limit kClass1[] = {
    {1.0 / 8, -0.4, 0.5}, {1.0 / 4, -0.4, 0.7}, {3.0 / 8, -0.4, 1.4},
    {1.0 / 2, 1.2, 5.3},  {1, 16.6, kInf},      {2, 40.5, kInf},
    {3, 60.0, kInf},      {4, 70.0, kInf},      {5, 70.0, kInf},  // "G^4 and beyond"
};

// The octave breakpoint Omega_1 mapped to 1/b octave.
double Omega(int b, double exponent) {
  const double omega1 = std::pow(kG, exponent);
  return 1 + (std::pow(kG, 1.0 / (2 * b)) - 1) / (std::pow(kG, 0.5) - 1) * (omega1 - 1);
}

// The least attenuation class 1 asks at Omega (>= 1) in the stopband: that of the highest
// breakpoint at or below it, which no limit between breakpoints undercuts.
double StopbandLimit(int b, double omega) {
  double least = 0;
  for (const Limit& limit : kClass1) {
    if (limit.exponent >= 1 && Omega(b, limit.exponent) <= omega) least = limit.low;
  }
  return least;
}

std::string Printed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::vector<std::string> Nominals(const std::vector<Band>& bands) {
  std::vector<std::string> names;
  for (const Band& band : bands) names.push_back(band.nominal);
  return names;
}

// Pushes `frames` frames of `channels` channels made by sample(i, c) from frame `start` on, in
// blocks of `block` frames.
template <typename Sample>
void PushMade(BandAnalyser& analyser, std::size_t start, std::size_t frames, Sample sample,
              std::size_t block = 4096) {
  const std::size_t channels = static_cast<std::size_t>(analyser.channels());
  std::vector<float> buffer(block * channels);
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        buffer[i * channels + c] = static_cast<float>(sample(start + at + i, c));
      }
    }
    analyser.Push(buffer.data(), n);
  }
}

// A sine of peak amplitude 10^(dbfs/20) that fades in over `fadeFrames` (raised cosine), so that
// its onset throws little energy into the bands far from it.
double FadedSine(double hz, double dbfs, double rateHz, std::size_t i, std::size_t fadeFrames) {
  const double x = measure_test::Amplitude(dbfs) *
                   std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rateHz + 0.3);
  if (i >= fadeFrames) return x;
  return x * 0.5 * (1 - std::cos(std::numbers::pi * static_cast<double>(i) / fadeFrames));
}

// Reads a tone in one band of a mono analyser: the filters settle for 14 / bandwidth (their
// slowest decay, 1.2 x bandwidth nepers a second, takes that to -140 dB), then the band's level
// over whole periods of the tone lasting 10 / bandwidth at least (a low band runs at a low rate:
// its mean square is taken over fewer samples).
class ToneMeter {
 public:
  ToneMeter(int b, double rateHz) : rateHz_(rateHz), analyser_(b, rateHz, 1) {}

  const std::vector<Band>& bands() const { return analyser_.bands(); }

  double Read(std::size_t band, double hz, double dbfs = -3) {
    const Band& b = bands().at(band);
    const double width = b.highHz - b.lowHz;
    const auto settle = static_cast<std::size_t>(rateHz_ * std::max(0.1, 14 / width));
    const double periods = std::ceil(std::max(0.1, 10 / width) * hz);
    const auto measure = static_cast<std::size_t>(std::llround(periods * rateHz_ / hz));
    auto tone = [&](std::size_t i, std::size_t) {
      return FadedSine(hz, dbfs, rateHz_, i, settle / 2);
    };
    analyser_.Reset();
    PushMade(analyser_, 0, settle, tone);
    analyser_.TakeInterval();
    PushMade(analyser_, settle, measure, tone);
    return analyser_.TakeInterval().at(0).at(band).value();
  }

 private:
  double rateHz_;
  BandAnalyser analyser_;
};

struct Worst {
  double margin = kInf;
  std::string where;
  void Note(double m, const std::string& at) {
    if (m < margin) {
      margin = m;
      where = at;
    }
  }
};

// Checks every class 1 breakpoint below 0.47 of the rate on both sides of `band`, noting the
// smallest margin to a limit in `worst`.
void ExpectClass1(ToneMeter& meter, int b, double rateHz, std::size_t band, Worst& worst) {
  const Band& bd = meter.bands().at(band);
  const double atMid = meter.Read(band, bd.midHz);
  for (const Limit& limit : kClass1) {
    for (int side : {1, -1}) {
      const double omega = Omega(b, limit.exponent);
      const double hz = side > 0 ? bd.midHz * omega : bd.midHz / omega;
      if (hz >= 0.47 * rateHz) continue;
      const double attenuation = atMid - meter.Read(band, hz);
      const std::string at = "1/" + std::to_string(b) + " octave " + bd.nominal + " at " +
                             Printed(rateHz) + " Hz, Omega = G^" + Printed(side * limit.exponent) +
                             " (" + Printed(hz) + " Hz)";
      EXPECT_GE(attenuation, limit.low) << at;
      EXPECT_LE(attenuation, limit.high) << at;
      worst.Note(std::min(attenuation - limit.low, limit.high - attenuation), at);
    }
  }
}

std::size_t IndexOf(const std::vector<Band>& bands, const std::string& nominal) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (bands[i].nominal == nominal) return i;
  }
  ADD_FAILURE() << "no band " << nominal;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bands and labels

TEST(Bands, EdgesAndMidbandsFollowTheBaseTenFormulas) {
  const std::vector<Band> octaves = OctaveBands(1, 48000, 16);
  const std::vector<Band> thirds = OctaveBands(3, 48000, 20);
  const Band& octave1k = octaves.at(IndexOf(octaves, "1k"));
  const Band& third1k = thirds.at(IndexOf(thirds, "1k"));
  EXPECT_NEAR(octave1k.midHz, 1000, 1e-9);
  EXPECT_NEAR(octave1k.lowHz, 707.946, 5e-4);
  EXPECT_NEAR(octave1k.highHz, 1412.538, 5e-4);
  EXPECT_NEAR(third1k.lowHz, 891.251, 5e-4);
  EXPECT_NEAR(third1k.highHz, 1122.018, 5e-4);
  EXPECT_NEAR(octaves.back().midHz, 15848.93, 5e-3);
  EXPECT_NEAR(thirds.back().midHz, 19952.62, 5e-3);

  // Every band of every fraction: midbands G^(1/b) apart, one of them at 1 kHz (odd b) or
  // G^(1/(2b)) above it (even b); edges G^(1/(2b)) either side, each band's upper the next one's
  // lower.
  for (int b : {1, 3, 6, 12, 24}) {
    SCOPED_TRACE(b);
    const std::vector<Band> bands = OctaveBands(b, 48000, 20);
    const double reference = b % 2 == 1 ? 1000 : 1000 * std::pow(kG, 1.0 / (2 * b));
    const double x0 = std::round(b * std::log(reference / bands[0].midHz) / std::log(kG));
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const double mid = reference * std::pow(kG, (static_cast<double>(i) - x0) / b);
      EXPECT_NEAR(bands[i].midHz, mid, mid * 1e-12);
      EXPECT_NEAR(bands[i].lowHz, mid * std::pow(kG, -1.0 / (2 * b)), mid * 1e-12);
      EXPECT_NEAR(bands[i].highHz, mid * std::pow(kG, 1.0 / (2 * b)), mid * 1e-12);
      if (i + 1 < bands.size()) {
        EXPECT_NEAR(bands[i].highHz, bands[i + 1].lowHz, mid * 1e-12);
      }
    }
    EXPECT_LE(bands.front().lowHz, 20);
    EXPECT_GT(bands.front().highHz, 20);
  }
}

TEST(Bands, NominalLabelsAreTheStandardsForOctavesAndThirds) {
  const std::vector<std::string> octaves = {"16", "31.5", "63", "125", "250", "500",
                                            "1k", "2k",   "4k", "8k",  "16k"};
  const std::vector<std::string> thirds = {
      "20",    "25",  "31.5", "40",   "50",  "63",  "80",    "100",   "125",  "160", "200",
      "250",   "315", "400",  "500",  "630", "800", "1k",    "1.25k", "1.6k", "2k",  "2.5k",
      "3.15k", "4k",  "5k",   "6.3k", "8k",  "10k", "12.5k", "16k",   "20k"};
  EXPECT_EQ(Nominals(OctaveBands(1, 48000, 16)), octaves);
  EXPECT_EQ(Nominals(OctaveBands(3, 48000, 20)), thirds);
  const std::vector<std::string> lowThirds = {"10", "12.5", "16", "20"};
  const std::vector<std::string> fromTen = Nominals(OctaveBands(3, 48000, 10));
  EXPECT_EQ(std::vector<std::string>(fromTen.begin(), fromTen.begin() + 4), lowThirds);
}

TEST(Bands, FinerLabelsAreTheMidbandToThreeSignificantFigures) {
  struct Case {
    int b;
    double above1kHz;  // the first midband above 1 kHz
    const char* label;
  };
  const Case cases[] = {
      {6, 1000 * std::pow(kG, 1.0 / 12), "1.06k"},
      {12, 1000 * std::pow(kG, 1.0 / 24), "1.03k"},
      {24, 1000 * std::pow(kG, 1.0 / 48), "1.01k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    const std::vector<Band> bands = OctaveBands(c.b, 48000, 20);
    const auto above = std::find_if(bands.begin(), bands.end(),
                                    [](const Band& band) { return band.midHz > 1000; });
    ASSERT_NE(above, bands.end());
    EXPECT_NEAR(above->midHz, c.above1kHz, 1e-9);
    EXPECT_EQ(above->nominal, c.label);
    // Every label: a number of at most 3 significant figures, with "k" for kHz, within half a
    // unit of its last figure of the midband.
    for (const Band& band : bands) {
      SCOPED_TRACE(band.nominal);
      const bool kilo = band.nominal.back() == 'k';
      const std::string number =
          kilo ? band.nominal.substr(0, band.nominal.size() - 1) : band.nominal;
      std::string digits;
      for (char ch : number) {
        if (ch != '.') digits += ch;
      }
      digits.erase(0, digits.find_first_not_of('0'));
      EXPECT_LE(digits.size(), 3u);
      const double value = std::stod(number) * (kilo ? 1000 : 1);
      const double unit = std::pow(10.0, std::floor(std::log10(band.midHz)) - 2);
      EXPECT_LE(std::abs(value - band.midHz), unit / 2 + 1e-9);
      EXPECT_EQ(kilo, value >= 1000);
    }
  }
}

TEST(Bands, TheTopBandIsTheHighestWhoseUpperEdgeLiesBelowPoint48OfTheRate) {
  struct Case {
    int b;
    double rateHz;
    const char* top;
  };
  const Case cases[] = {
      {1, 48000, "16k"},
      {3, 48000, "20k"},
      {1, 44100, "8k"},
      {3, 44100, "16k"},
      {3, 96000, "40k"},
      {3, 8000, "3.15k"},
      {1, 8000, "2k"},
      // 22387 Hz lies below Nyquist at 45 kHz but above 0.48 of it.
      {3, 45000, "16k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rateHz);
    const std::vector<Band> bands = OctaveBands(c.b, c.rateHz, 20);
    EXPECT_EQ(bands.back().nominal, c.top);
    EXPECT_LT(bands.back().highHz, 0.48 * c.rateHz);
    EXPECT_GE(bands.back().highHz * std::pow(kG, 1.0 / c.b), 0.48 * c.rateHz);
    const BandAnalyser analyser(c.b, c.rateHz, 1);
    EXPECT_EQ(Nominals(analyser.bands()), Nominals(OctaveBands(c.b, c.rateHz, c.b == 1 ? 16 : 20)));
  }
}

TEST(Bands, TheTestsBreakpointsForThirdsAreThoseOfTheStandard) {
  const double thirds[] = {1.02667, 1.05575, 1.08746, 1.12202, 1.29437, 1.88173, 3.05365, 5.39195};
  for (std::size_t i = 0; i < std::size(thirds); ++i) {
    EXPECT_NEAR(Omega(3, kClass1[i].exponent), thirds[i], 5e-6);
  }
  EXPECT_NEAR(Omega(1, 3.0 / 8), std::pow(kG, 3.0 / 8), 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Class 1 response

TEST(BandAnalyser, LowMiddleAndHighBandsMeetClass1AtEveryBreakpoint) {
  struct Case {
    int b;
    const char* band;
  };
  const Case cases[] = {{3, "31.5"}, {3, "1k"}, {3, "12.5k"}, {1, "31.5"}, {1, "8k"}};
  for (double rate : kRates) {
    for (const Case& c : cases) {
      ToneMeter meter(c.b, rate);
      Worst worst;
      ExpectClass1(meter, c.b, rate, IndexOf(meter.bands(), c.band), worst);
    }
  }
}

TEST(BandAnalyser, TonesThatTheDecimationsFoldOntoAMidbandStayOut) {
  // For a band run at rate / 2^j, rate / 2^i +- midband (i <= j) folds onto its midband. The
  // bank's inner rates are not the test's to know, so every i is tried: each such tone must be
  // attenuated as class 1 asks at its distance from the band.
  struct Case {
    int b;
    const char* band;
  };
  const Case cases[] = {{3, "20"}, {3, "31.5"}, {3, "1k"}, {1, "16"}, {1, "125"}};
  for (double rate : kRates) {
    for (const Case& c : cases) {
      ToneMeter meter(c.b, rate);
      const std::size_t band = IndexOf(meter.bands(), c.band);
      const double mid = meter.bands()[band].midHz;
      const double atMid = meter.Read(band, mid);
      for (int i = 1; i <= 14; ++i) {
        for (int side : {-1, 1}) {
          const double hz = rate / std::pow(2.0, i) + side * mid;
          const double least = StopbandLimit(c.b, hz / mid);
          if (hz >= 0.47 * rate || least == 0) continue;
          EXPECT_GE(atMid - meter.Read(band, hz), least)
              << c.band << " at " << rate << " Hz, tone at " << hz << " Hz";
        }
      }
    }
  }
}

TEST(BandAnalyser, EveryBandMeetsClass1AtEveryBreakpoint) {
  for (int b : {1, 3}) {
    for (double rate : kRates) {
      ToneMeter meter(b, rate);
      Worst worst;
      for (std::size_t band = 0; band < meter.bands().size(); ++band) {
        ExpectClass1(meter, b, rate, band, worst);
      }
      std::printf("[ margin   ] 1/%d octave at %.0f Hz: least margin %.3f dB, %s\n", b, rate,
                  worst.margin, worst.where.c_str());
    }
  }
}

TEST(BandAnalyser, ASineAtEveryMidbandReadsItsLevelInEachChannel) {
  // Channel 0 holds a tone at band i's midband, channel 1 one at band j's, of other levels.
  for (int b : {1, 3}) {
    for (double rate : kRates) {
      BandAnalyser analyser(b, rate, 2);
      const std::vector<Band>& bands = analyser.bands();
      const std::size_t n = bands.size();
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + n / 2) % n;
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + bands[i].nominal + " and " +
                     bands[j].nominal);
        const double width = bands[i].highHz - bands[i].lowHz;
        const double widthJ = bands[j].highHz - bands[j].lowHz;
        const auto settle =
            static_cast<std::size_t>(rate * std::max(0.1, 14 / std::min(width, widthJ)));
        const auto measure = static_cast<std::size_t>(rate * std::max(0.5, 40 / bands[0].midHz));
        auto tones = [&](std::size_t k, std::size_t c) {
          return c == 0 ? FadedSine(bands[i].midHz, 0, rate, k, settle / 2)
                        : FadedSine(bands[j].midHz, -40, rate, k, settle / 2);
        };
        analyser.Reset();
        PushMade(analyser, 0, settle, tones);
        analyser.TakeInterval();
        PushMade(analyser, settle, measure, tones);
        const auto levels = analyser.TakeInterval();
        EXPECT_NEAR(levels.at(0).at(i).value(), 0, 0.1);
        EXPECT_NEAR(levels.at(1).at(j).value(), -40, 0.1);
        EXPECT_LT(levels.at(0).at(j).value(), -60);
        EXPECT_LT(levels.at(1).at(i).value(), -100);
      }
    }
  }
}

TEST(BandAnalyser, BandPowersAddUpToTheSignalsPowerForBandLimitedNoise) {
  // White noise through a windowed-sinc low-pass to 0.8 of the top band's upper edge (18 kHz for
  // thirds at 48 kHz); below the lowest band lies 0.1 % of its power.
  for (int b : {1, 3}) {
    for (double rate : kRates) {
      SCOPED_TRACE(std::to_string(b) + " at " + std::to_string(rate));
      BandAnalyser analyser(b, rate, 1);
      const double cutoff = 0.8 * analyser.bands().back().highHz / rate;
      constexpr int kTaps = 101;
      std::vector<double> taps(kTaps);
      for (int k = 0; k < kTaps; ++k) {
        const double t = k - (kTaps - 1) / 2.0;
        const double sinc =
            t == 0 ? 2 * cutoff
                   : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double phase = 2 * std::numbers::pi * k / (kTaps - 1);
        taps[static_cast<std::size_t>(k)] =
            sinc * (0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase));
      }
      measure_test::Noise noise(0.1);
      const std::size_t frames = static_cast<std::size_t>(rate * 10);
      std::vector<double> white(frames + kTaps);
      for (double& w : white) w = noise.Next();
      std::vector<float> signal(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        double y = 0;
        for (int k = 0; k < kTaps; ++k)
          y += taps[static_cast<std::size_t>(k)] * white[i + static_cast<std::size_t>(k)];
        signal[i] = static_cast<float>(y);
      }
      // The first two seconds settle the filters; the rest is measured, bands and signal alike.
      const std::size_t settle = static_cast<std::size_t>(rate * 2);
      analyser.Push(signal.data(), settle);
      analyser.TakeInterval();
      analyser.Push(signal.data() + settle, frames - settle);
      double measured = 0;
      for (std::size_t i = settle; i < frames; ++i) {
        measured += static_cast<double>(signal[i]) * signal[i];
      }
      const double signalDb = 10 * std::log10(2 * measured / static_cast<double>(frames - settle));
      const auto levels = analyser.TakeInterval();
      double sum = 0;
      for (const auto& level : levels.at(0)) sum += std::pow(10.0, level.value() / 10);
      EXPECT_NEAR(10 * std::log10(sum), signalDb, 0.5);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Silence, intervals, Gap and Reset

TEST(BandAnalyser, SilenceHasNoLevelsAndATinySignalHasThemAll) {
  BandAnalyser analyser(3, 48000, 2);
  // Channel 0 silent, channel 1 a tone of 1e-6 (-120 dBFS).
  PushMade(analyser, 0, 48000, [](std::size_t i, std::size_t c) {
    return c == 0 ? 0.0
                  : 1e-6 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000);
  });
  const auto levels = analyser.TakeInterval();
  ASSERT_EQ(levels.size(), 2u);
  ASSERT_EQ(levels[0].size(), analyser.bands().size());
  for (std::size_t k = 0; k < levels[0].size(); ++k) {
    EXPECT_FALSE(levels[0][k].has_value());
    ASSERT_TRUE(levels[1][k].has_value());
    EXPECT_GE(*levels[1][k], -300);
  }
  EXPECT_NEAR(*levels[1][IndexOf(analyser.bands(), "1k")], -120, 0.2);

  // The next interval's input is silence: no levels, though the filters still ring.
  PushMade(analyser, 0, 4800, [](std::size_t, std::size_t) { return 0.0; });
  for (const auto& channel : analyser.TakeInterval()) {
    for (const auto& level : channel) EXPECT_FALSE(level.has_value());
  }
  // No input at all: none either.
  for (const auto& channel : analyser.TakeInterval()) {
    for (const auto& level : channel) EXPECT_FALSE(level.has_value());
  }
}

TEST(BandAnalyser, GapStartsTheFiltersAfreshAndKeepsTheInterval) {
  const std::size_t band20 = 0;
  auto loud20 = [](std::size_t i, std::size_t) {
    return std::sin(2 * std::numbers::pi * 20 * static_cast<double>(i) / 48000);
  };
  auto faint1k = [](std::size_t i, std::size_t) {
    return 1e-6 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000);
  };
  // After a full-scale 20 Hz tone, 50 ms of a 1 kHz tone at -120 dBFS: the 20 Hz band rings on
  // without a Gap, and reads far less than the faint tone with one.
  for (bool gap : {false, true}) {
    SCOPED_TRACE(gap);
    BandAnalyser analyser(3, 48000, 1);
    PushMade(analyser, 0, 96000, loud20);
    analyser.TakeInterval();
    if (gap) analyser.Gap();
    PushMade(analyser, 0, 2400, faint1k);
    const double level = analyser.TakeInterval()[0][band20].value();
    if (gap) {
      EXPECT_LT(level, -140);
    } else {
      EXPECT_GT(level, -40);
    }
  }
  // A Gap keeps the interval's sums: a second of -20 dBFS at 1 kHz, a Gap, a second of silence
  // read half the power, -23.01.
  BandAnalyser analyser(3, 48000, 1);
  const std::size_t band1k = IndexOf(analyser.bands(), "1k");
  auto tone = [](std::size_t i, std::size_t) { return FadedSine(1000, -20, 48000, i, 0); };
  PushMade(analyser, 0, 48000, tone);
  analyser.TakeInterval();
  PushMade(analyser, 48000, 48000, tone);
  analyser.Gap();
  PushMade(analyser, 0, 48000, [](std::size_t, std::size_t) { return 0.0; });
  EXPECT_NEAR(analyser.TakeInterval()[0][band1k].value(), -20 - 10 * std::log10(2.0), 0.05);
}

TEST(BandAnalyser, ResetStartsTheFiltersAndTheIntervalAfresh) {
  BandAnalyser analyser(1, 44100, 1);
  PushMade(analyser, 0, 88200, [](std::size_t i, std::size_t) {
    return std::sin(2 * std::numbers::pi * 16 * static_cast<double>(i) / 44100);
  });
  analyser.Reset();
  const auto none = analyser.TakeInterval();
  for (const auto& level : none.at(0)) EXPECT_FALSE(level.has_value());
  PushMade(analyser, 0, 2205, [](std::size_t i, std::size_t) {
    return 1e-6 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100);
  });
  EXPECT_LT(analyser.TakeInterval()[0][0].value(), -140);
}

TEST(BandAnalyser, ReadingsDoNotDependOnHowTheInputIsCutIntoBlocks) {
  // Odd block lengths split the decimators' sample pairs across calls.
  measure_test::Noise noise(0.2);
  std::vector<double> samples(2 * 30000);
  for (double& s : samples) s = noise.Next();
  std::vector<std::vector<std::optional<double>>> first;
  for (std::size_t block : {30000u, 1u, 7u, 511u, 513u, 4800u}) {
    SCOPED_TRACE(block);
    BandAnalyser analyser(3, 48000, 2);
    PushMade(
        analyser, 0, 30000, [&](std::size_t i, std::size_t c) { return samples[2 * i + c]; },
        block);
    const auto levels = analyser.TakeInterval();
    if (first.empty()) {
      first = levels;
      continue;
    }
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t k = 0; k < levels[c].size(); ++k) {
        EXPECT_NEAR(levels[c][k].value(), first[c][k].value(), 1e-9);
      }
    }
  }
}

TEST(BandAnalyser, ASampleThatIsNotFiniteCountsAsZero) {
  BandAnalyser analyser(3, 48000, 1);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  analyser.Push(bad, 3);
  const auto none = analyser.TakeInterval();
  for (const auto& level : none.at(0)) EXPECT_FALSE(level.has_value());
  PushMade(analyser, 0, 48000,
           [](std::size_t i, std::size_t) { return FadedSine(1000, -20, 48000, i, 4800); });
  analyser.TakeInterval();
  PushMade(analyser, 48000, 48000,
           [](std::size_t i, std::size_t) { return FadedSine(1000, -20, 48000, i, 4800); });
  EXPECT_NEAR(analyser.TakeInterval()[0][IndexOf(analyser.bands(), "1k")].value(), -20, 0.05);
}
