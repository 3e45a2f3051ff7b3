// The analysis window's meter views on their own, fed known frames: the sound level meter's
// readings, unit and calibration, its bar and strip, Reset and the calibration dialog; the
// loudness meter's readings, target states and true peak limit; the bands' bars, labels, holds
// and readout, the finer bands read from the engine's spectra, and the bands asked for only while
// shown; the microphone file chosen in the calibration dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontMetrics>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>

#include "analysis/BandsView.h"
#include "analysis/CalibrationDialog.h"
#include "analysis/LevelMeterView.h"
#include "analysis/Look.h"
#include "analysis/LoudnessView.h"
#include "analysis_fixture.h"
#include "config_home.h"
#include "process.h"
#include "settings/Settings.h"

namespace {

using analysis::LevelMeterView;
using analysistest::FakeHost;
using analysistest::KnownFrame;

const QString kDash = QString::fromUtf8("\u2014");

// ---------------------------------------------------------------------------------------------
// The sound level meter.

// Each level it can show large reads the frame's, with one decimal; the Leq since the start with
// its time, LAFmax and LCpeak beside it.
TEST(AnalysisLevelMeter, ShowsTheChosenLevelAndTheLeqMaximumAndPeak) {
  FakeHost host;
  LevelMeterView view(host);
  struct Case {
    analysis::MeterReading reading;
    const char* name;
    const char* level;
  };
  const Case cases[] = {
      {analysis::MeterReading::kLaf, "LAF", "-12.5"},
      {analysis::MeterReading::kLas, "LAS", "-13.3"},
      {analysis::MeterReading::kLaeq, "LAeq", "-14.0"},
      {analysis::MeterReading::kLcf, "LCF", "-11.0"},
      {analysis::MeterReading::kLceq, "LCeq", "-10.5"},
      {analysis::MeterReading::kLzf, "LZF", "-9.7"},
      {analysis::MeterReading::kLzeq, "LZeq", "-9.0"},
  };
  view.Feed(KnownFrame(83.4));
  for (const Case& c : cases) {
    view.ReadingBox->setCurrentIndex(view.ReadingBox->findText(QString::fromLatin1(c.name)));
    EXPECT_EQ(view.Reading(), c.reading) << c.name;
    EXPECT_EQ(view.Text(LevelMeterView::kName), c.name);
    EXPECT_EQ(view.Text(LevelMeterView::kLevel), c.level) << c.name;
  }
  EXPECT_EQ(view.Text(LevelMeterView::kLeq), "-14.0");
  EXPECT_EQ(view.Text(LevelMeterView::kElapsed), "0:01:23");
  EXPECT_EQ(view.Text(LevelMeterView::kMax), "-6.5");
  EXPECT_EQ(view.Text(LevelMeterView::kPeak), "-2.3");
  EXPECT_EQ(view.ReadingBox->count(), 7);
}

// The unit is always shown: dBFS and "not calibrated" until the frames say the levels are
// calibrated, dB SPL then. A reading without meaning, or none at all, reads "—".
TEST(AnalysisLevelMeter, SaysItsUnitAndADashWhereThereIsNoReading) {
  FakeHost host;
  LevelMeterView view(host);
  EXPECT_EQ(view.Text(LevelMeterView::kLevel), kDash) << "before any frame";
  EXPECT_EQ(view.Text(LevelMeterView::kUnit), "dBFS");
  EXPECT_EQ(view.Text(LevelMeterView::kCalibration), "not calibrated");

  analysis::MeasuredFrame frame = KnownFrame(1);
  frame.live.calibrated = true;
  view.Feed(frame);
  EXPECT_EQ(view.Text(LevelMeterView::kUnit), "dB SPL");
  EXPECT_EQ(view.Text(LevelMeterView::kCalibration), "");

  struct Case {
    const char* name;
    std::function<void(analysis::MeasuredFrame&)> change;
  };
  const Case cases[] = {
      {"digital silence", [](auto& f) { f.live.meter.assign(2, measure::MeterReadings{}); }},
      {"no meter readings", [](auto& f) { f.live.meter.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame = KnownFrame(2);
    c.change(frame);
    view.Feed(frame);
    for (const auto field : {LevelMeterView::kLevel, LevelMeterView::kLeq, LevelMeterView::kMax,
                             LevelMeterView::kPeak}) {
      EXPECT_EQ(view.Text(field), kDash) << field;
    }
    EXPECT_FALSE(view.BarLevel());
    EXPECT_EQ(view.Text(LevelMeterView::kUnit), "dBFS");
  }
}

// In stereo it offers the channel; the right one reads its own level.
TEST(AnalysisLevelMeter, ReadsTheChannelChosenInStereo) {
  FakeHost host;
  LevelMeterView view(host);
  view.show();
  view.Feed(KnownFrame(1));
  EXPECT_TRUE(view.ChannelBox->isVisible());
  view.ChannelBox->setCurrentIndex(1);
  view.Feed(KnownFrame(1.1));
  EXPECT_EQ(view.Text(LevelMeterView::kLevel), "-30.0");
  analysis::MeasuredFrame mono = KnownFrame(1.2);
  mono.live.meter.resize(1);
  view.Feed(mono);
  EXPECT_FALSE(view.ChannelBox->isVisible());
  EXPECT_EQ(view.Text(LevelMeterView::kLevel), "-12.5");
}

// The bar shows the level now, its mark the highest of the last two seconds; the strip keeps LAF
// at every frame and the Leq of each whole second.
TEST(AnalysisLevelMeter, TheBarHoldsItsPeakAndTheStripKeepsLafAndEachSecondsLeq) {
  FakeHost host;
  LevelMeterView view(host);
  view.Feed(KnownFrame(0.1, true, 10));  // LAF -2.5
  for (int i = 2; i <= 15; ++i) view.Feed(KnownFrame(0.1 * i));
  EXPECT_EQ(view.BarLevel(), -12.5);
  EXPECT_EQ(view.HeldLevel(), -2.5);
  for (int i = 16; i <= 25; ++i) view.Feed(KnownFrame(0.1 * i));
  EXPECT_EQ(view.HeldLevel(), -12.5) << "the mark is older than two seconds";
  EXPECT_EQ(view.LafHistory().Points().size(), 25u);
  // LAeq since the start -14.04 over each second: each second's Leq is the same.
  ASSERT_EQ(view.LeqHistory().Points().size(), 2u);
  ASSERT_TRUE(view.LeqHistory().Points()[1].db);
  EXPECT_NEAR(*view.LeqHistory().Points()[1].db, -14.04, 1e-9);
}

TEST(AnalysisLevelMeter, ResetStartsTheLevelsAgainThroughTheHost) {
  FakeHost host;
  LevelMeterView view(host);
  view.Feed(KnownFrame(0.1, true, 10));
  QTest::mouseClick(view.ResetButton, Qt::LeftButton);
  EXPECT_EQ(host.resets, 1);
  EXPECT_FALSE(view.HeldLevel());
}

// ---------------------------------------------------------------------------------------------
// Calibration.

class AnalysisCalibrationTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(config_.Made()); }

  // A frame of a calibrator's 1 kHz tone at `dbfs` in the left channel.
  static analysis::MeasuredFrame Tone(double timeS, double dbfs, std::uint64_t clipped = 0) {
    analysis::MeasuredFrame frame = KnownFrame(timeS);
    measure::ChannelReadings& c = frame.readings.channels[0];
    c.rmsDbfs = dbfs;
    c.peakDbfs = dbfs + 3.01;
    c.f0Hz = 1000;
    c.f0Dbfs = dbfs - 0.01;
    c.clippedSamples = clipped;
    frame.readings.channels[1].rmsDbfs = -90;
    return frame;
  }

  support::TempDir config_{"vokamir-config"};
  windowtest::ConfigHome configHome_{config_.Path()};
  FakeHost host_;
};

// Listening to a steady tone at -26.3 dBFS as a 94 dB SPL calibrator: a second to settle, three
// measured; then a full-scale sine reads 120.3 dB SPL on the device, stored with the day, the
// dialog says so and the host measures anew.
TEST_F(AnalysisCalibrationTest, ASteadyToneIsStoredAsTheDevicesCalibration) {
  LevelMeterView view(host_);
  view.show();
  analysis::CalibrationDialog* dialog = view.Calibrate();
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->DeviceText(), "Input: the default input");
  EXPECT_EQ(dialog->StoredText(), "Not calibrated: levels read in dBFS.");
  EXPECT_EQ(dialog->CalibratorDb(), 94);
  ASSERT_TRUE(dialog->Listen());
  int frames = 0;
  while (dialog->Listening() && frames < 100) view.Feed(Tone(0.1 * ++frames, -26.3));
  EXPECT_EQ(frames, 41);
  EXPECT_EQ(dialog->LiveText(), "Live: -26.30 dBFS at 1000.0 Hz");
  const std::optional<Calibration> stored = StoredCalibration(QString());
  ASSERT_TRUE(stored);
  EXPECT_NEAR(stored->fullScaleDbSpl, 120.3, 1e-9);
  EXPECT_EQ(host_.calibrations, 1);
  EXPECT_THAT(dialog->StatusText().toStdString(),
              testing::StartsWith("Calibrated: a full-scale sine reads 120.30 dB SPL"));
  EXPECT_EQ(dialog->StoredText(),
            "Stored: a full-scale sine reads 120.30 dB SPL, calibrated on " + stored->day + ".");
}

// The checks --calibrate makes: a clipped or unsteady tone, or a level that is none, is not
// stored, and the dialog says why.
TEST_F(AnalysisCalibrationTest, WhatIsNoSteadyToneIsNotStoredAndSaysWhy) {
  struct Case {
    const char* name;
    const char* level;
    std::function<analysis::MeasuredFrame(int frame)> frame;
    const char* status;
  };
  const Case cases[] = {
      {"a clipped sample", "114", [](int i) { return Tone(0.1 * i, -6, i > 25 ? 1 : 0); },
       "Cannot calibrate: the input clips: turn its gain down and calibrate again."},
      {"a level that wanders", "94", [](int i) { return Tone(0.1 * i, i > 30 ? -25 : -26); },
       "Cannot calibrate: the tone is not steady: its level varies by 1.00 dB."},
      {"no level", "loud", [](int i) { return Tone(0.1 * i, -26); },
       "The calibrator's level is in dB SPL, from 20 to 180."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelMeterView view(host_);
    view.show();
    analysis::CalibrationDialog* dialog = view.Calibrate();
    dialog->LevelBox->setCurrentText(QString::fromLatin1(c.level));
    dialog->Listen();
    for (int i = 1; i <= 60 && dialog->Listening(); ++i) view.Feed(c.frame(i));
    EXPECT_FALSE(dialog->Listening());
    EXPECT_EQ(dialog->StatusText(), c.status);
    EXPECT_FALSE(StoredCalibration(QString()));
    EXPECT_EQ(host_.calibrations, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Loudness.

using analysis::LoudnessView;

TEST(AnalysisLoudness, ShowsTheProgrammesLoudnessAndADashWhereThereIsNone) {
  FakeHost host;
  LoudnessView view(host);
  analysis::MeasuredFrame frame = KnownFrame(5);
  frame.live.loudness.shortTermMax = -20.04;
  view.Feed(frame);
  const std::pair<LoudnessView::Field, const char*> shown[] = {
      {LoudnessView::kMomentary, "-22.5 LUFS"},         {LoudnessView::kShortTerm, "-23.4 LUFS"},
      {LoudnessView::kIntegrated, "-23.1 LUFS"},        {LoudnessView::kRange, "6.2 LU"},
      {LoudnessView::kTruePeak, "-1.5 dBTP"},           {LoudnessView::kShortTermMax, "-20.0 LUFS"},
      {LoudnessView::kTarget, "-23.0 LUFS \u00B11 LU"},
  };
  for (const auto& [field, text] : shown) EXPECT_EQ(view.Text(field), QString::fromUtf8(text));
  frame.live.loudness = measure::LoudnessReadings{};  // the first 400 ms, or digital silence
  frame.live.loudness.truePeakDbtp = {std::nullopt, std::nullopt};
  view.Feed(frame);
  for (const auto field :
       {LoudnessView::kMomentary, LoudnessView::kShortTerm, LoudnessView::kIntegrated,
        LoudnessView::kRange, LoudnessView::kTruePeak, LoudnessView::kMomentaryMax}) {
    EXPECT_EQ(view.Text(field), kDash) << field;
    EXPECT_EQ(view.State(field), analysis::TargetState::kNone);
  }
  EXPECT_FALSE(view.TruePeakOver());
}

// The integrated loudness under, on and over each target (its tolerance's ends on it), and the
// true peak against its limit: each in its own colour.
TEST(AnalysisLoudness, ColoursTheLoudnessByItsTargetAndATruePeakOverItsLimit) {
  FakeHost host;
  LoudnessView view(host);
  using S = analysis::TargetState;
  struct Case {
    int target;  // in LoudnessTargets(), or -1: another level
    double other;
    double integrated;
    S state;
  };
  const Case cases[] = {
      {0, 0, -24.1, S::kUnder}, {0, 0, -24.0, S::kOn},    {0, 0, -22.0, S::kOn},
      {0, 0, -21.9, S::kOver},  {1, 0, -25.9, S::kOn},    {1, 0, -26.1, S::kUnder},
      {2, 0, -14.5, S::kOn},    {2, 0, -16.0, S::kUnder}, {3, 0, -16.5, S::kOn},
      {3, 0, -14.0, S::kOver},  {-1, -18, -18.9, S::kOn}, {-1, -18, -20.0, S::kUnder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.integrated);
    view.SetTarget(c.target, c.other);
    analysis::MeasuredFrame frame = KnownFrame(5);
    frame.live.loudness.integrated = c.integrated;
    view.Feed(frame);
    EXPECT_EQ(view.State(LoudnessView::kIntegrated), c.state);
  }
  EXPECT_NE(LoudnessView::ColorOf(S::kUnder), LoudnessView::ColorOf(S::kOn));
  EXPECT_NE(LoudnessView::ColorOf(S::kOn), LoudnessView::ColorOf(S::kOver));
  EXPECT_NE(LoudnessView::ColorOf(S::kUnder), LoudnessView::ColorOf(S::kOver));

  struct Peak {
    double limit;
    double left, right;
    bool over;
  };
  const Peak peaks[] = {
      {-1, -1.5, -3, false}, {-1, -1.0, -3, false}, {-1, -3, -0.9, true}, {-2, -1.5, -3, true}};
  for (const Peak& p : peaks) {
    view.LimitBox->setValue(p.limit);
    analysis::MeasuredFrame frame = KnownFrame(5);
    frame.live.loudness.truePeakDbtp = {p.left, p.right};
    view.Feed(frame);
    EXPECT_EQ(view.TruePeakOver(), p.over) << p.limit << " " << p.left << " " << p.right;
  }
}

TEST(AnalysisLoudness, ResetStartsLoudnessAgainThroughTheHost) {
  FakeHost host;
  LoudnessView view(host);
  view.Feed(KnownFrame(5));
  QTest::mouseClick(view.ResetButton, Qt::LeftButton);
  EXPECT_EQ(host.resets, 1);
}

// ---------------------------------------------------------------------------------------------
// Bands.

using analysis::BandsView;

// The third-octave bands at 48 kHz, as IEC 61260-1 labels them.
const QStringList kThirds = {"20",  "25",   "31.5",  "40",   "50",    "63",   "80",    "100",
                             "125", "160",  "200",   "250",  "315",   "400",  "500",   "630",
                             "800", "1k",   "1.25k", "1.6k", "2k",    "2.5k", "3.15k", "4k",
                             "5k",  "6.3k", "8k",    "10k",  "12.5k", "16k",  "20k"};
constexpr int kThousand = 17;  // the 1k band's index

// A bar per band and channel from the plot's bottom up to its level on the scale (-120 to 0
// dBFS, or 0 to 120 dB SPL calibrated): the frame's levels fall 1 dB a band from -20, the right
// channel's 10 dB lower. No bar where a band has no level.
TEST(AnalysisBands, DrawsABarPerBandAndChannelAtItsLevel) {
  FakeHost host;
  BandsView view(host);
  view.resize(900, 240);
  analysis::MeasuredFrame frame = KnownFrame(1);
  frame.live.bandLevels[1][5].reset();
  view.Feed(frame);
  ASSERT_EQ(view.Labels(), kThirds);
  EXPECT_EQ(view.Unit(), "dBFS");
  const QRect plot = view.PlotRect();
  for (int c = 0; c < 2; ++c) {
    for (int b = 0; b < view.Bands(); ++b) {
      SCOPED_TRACE(testing::Message() << c << " " << b);
      const QRect bar = view.BarRect(c, b);
      if (c == 1 && b == 5) {
        EXPECT_TRUE(bar.isEmpty());
        continue;
      }
      const double level = -20.0 - b - 10 * c;
      EXPECT_NEAR(bar.top(), plot.top() + (0 - level) / 120 * (plot.height() - 1), 1);
      EXPECT_EQ(bar.bottom(), plot.bottom());
      // Side by side within the band's share of the plot, L first.
      EXPECT_GE(bar.left(), plot.left() + b * plot.width() / view.Bands());
      EXPECT_LE(bar.right(), plot.left() + (b + 1) * plot.width() / view.Bands());
      if (c == 1) {
        EXPECT_GT(bar.left(), view.BarRect(0, b).right());
      }
    }
  }
  frame.live.calibrated = true;
  for (auto& channel : frame.live.bandLevels)
    for (auto& level : channel) level = *level + 100;
  frame.live.bandLevels[1][5] = 50.0;
  view.Feed(frame);
  EXPECT_EQ(view.Unit(), "dB SPL");
  EXPECT_NEAR(view.BarRect(0, 0).top(), plot.top() + (120 - 80.0) / 120 * (plot.height() - 1), 1);
}

// The labels under the bars: all where they fit, else every octave's, 1k among them.
TEST(AnalysisBands, LabelsEveryBandWhereThereIsRoomElseEveryOctave) {
  FakeHost host;
  BandsView view(host);
  view.resize(2400, 240);
  view.Feed(KnownFrame(1));
  EXPECT_EQ(view.ShownLabels(), kThirds);
  view.resize(700, 240);
  const QStringList shown = view.ShownLabels();
  ASSERT_EQ(shown.size(), kThirds.size());
  EXPECT_EQ(shown[kThousand], "1k");
  EXPECT_EQ(shown[kThousand + 3], "2k");
  EXPECT_EQ(shown[kThousand - 3], "500");
  EXPECT_EQ(shown[kThousand + 1], "");
  EXPECT_EQ(shown[kThousand - 1], "");
}

// Under the pointer, the band's levels; with max hold, the highest since it was turned on.
TEST(AnalysisBands, ReadsOutTheBandUnderThePointerWithItsMaximum) {
  FakeHost host;
  BandsView view(host);
  view.resize(900, 240);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.MaxHoldBox->setChecked(true);
  view.Feed(KnownFrame(1, true, 6));
  view.Feed(KnownFrame(1.1));
  const QRect bar = view.BarRect(0, kThousand);
  QTest::mouseMove(&view, QPoint(bar.right() + 1, view.PlotRect().center().y()));
  EXPECT_EQ(view.ReadoutText(), "1k Hz (1000.0 Hz)  L -37.0 (max -31.0)  R -47.0 (max -41.0) dBFS");
  EXPECT_EQ(view.MaxOf(1, kThousand), -41.0);
  analysis::MeasuredFrame silent = KnownFrame(1.2);
  silent.live.bandLevels[0][kThousand].reset();
  view.MaxHoldBox->setChecked(false);
  view.Feed(silent);
  EXPECT_EQ(view.ReadoutText(), QString::fromUtf8("1k Hz (1000.0 Hz)  L \u2014  R -47.0 dBFS"));
  EXPECT_FALSE(view.MaxOf(0, kThousand));
}

// The bands cost nothing while the view is hidden: it asks for them when shown, anew when its
// fraction or weighting changes, and for none when hidden.
TEST(AnalysisBands, AsksForItsBandsOnlyWhileShown) {
  FakeHost host;
  BandsView view(host);
  view.WeightingBox->setCurrentIndex(view.WeightingBox->findData(QChar('C')));
  EXPECT_TRUE(host.bands.empty()) << "asked while hidden";
  view.show();
  view.WeightingBox->setCurrentIndex(view.WeightingBox->findData(QChar('A')));
  view.FractionBox->setCurrentIndex(view.FractionBox->findData(1));
  view.hide();
  view.FractionBox->setCurrentIndex(view.FractionBox->findData(3));
  const std::vector<std::pair<int, char>> asked = {{3, 'C'}, {3, 'A'}, {1, 'A'}, {0, 'A'}};
  EXPECT_EQ(host.bands, asked);
}

// The finer bands, read from the engine's spectra: a mono frame with the real engine's spectrum
// of a sine of `hz` at `dbfs` (peak amplitude 10^(dbfs/20)), 48 kHz, 8192 points.
analysis::MeasuredFrame BandsToneFrame(double hz, double dbfs, measure::Window window,
                                       double timeS = 1) {
  measure::Settings settings;
  settings.rateHz = 48000;
  settings.channels = 1;
  settings.fftSize = 8192;
  settings.window = window;
  measure::Engine engine(settings);
  std::vector<float> samples(2 * 8192);
  const double amplitude = std::pow(10.0, dbfs / 20);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * n / 48000.0));
  }
  engine.Push(samples.data(), samples.size());
  analysis::MeasuredFrame frame;
  frame.timeS = timeS;
  frame.spectra = engine.LatestSpectra();
  frame.source = {48000, 8192, window};
  frame.hasReadings = true;
  frame.readings.timeS = timeS;
  frame.readings.channels.resize(1);
  return frame;
}

// A midband of 1/b octave per IEC 61260-1 (base 10): 1000 G^(x/b) for odd b, 1000 G^((2x+1)/(2b))
// for even b.
double BandsMidband(int b, int x) {
  const double g = std::pow(10.0, 0.3);
  return 1000 * std::pow(g, b % 2 == 1 ? static_cast<double>(x) / b : (2.0 * x + 1) / (2.0 * b));
}

int BandsIndexOf(const BandsView& view, double midHz) {
  for (int b = 0; b < view.Bands(); ++b) {
    if (std::abs(view.BandAt(b)->midHz / midHz - 1) < 1e-9) return b;
  }
  return -1;
}

// A tone at a midband of 1/6, 1/12 or 1/24 octave reads its level in its band within 0.1 dB,
// through each of the engine's windows, and the bands two away read at least 40 dB less;
// calibrated, it reads in dB SPL less the microphone's response at the band.
TEST(AnalysisBands, AToneAtAFineMidbandReadsItsLevelInItsBand) {
  struct Case {
    int b;
    int x;
    measure::Window window;
    double dbfs;
  };
  const Case cases[] = {
      {12, 0, measure::Window::kHann, -20},           {12, -12, measure::Window::kHann, -6},
      {12, 30, measure::Window::kHann, -40},          {12, 20, measure::Window::kFlatTop, -20},
      {12, 0, measure::Window::kBlackmanHarris, -20}, {6, 8, measure::Window::kHann, -20},
      {24, 0, measure::Window::kHann, -20},           {24, 60, measure::Window::kFlatTop, -3},
  };
  for (const Case& c : cases) {
    const double hz = BandsMidband(c.b, c.x);
    SCOPED_TRACE(testing::Message()
                 << "1/" << c.b << " at " << hz << " Hz, window " << static_cast<int>(c.window));
    FakeHost host;
    BandsView view(host);
    view.SetFraction(c.b);
    view.Feed(BandsToneFrame(hz, c.dbfs, c.window));
    const int band = BandsIndexOf(view, hz);
    ASSERT_GE(band, 2);
    ASSERT_LT(band, view.Bands() - 2);
    ASSERT_TRUE(view.LevelOf(0, band));
    EXPECT_NEAR(*view.LevelOf(0, band), c.dbfs, 0.1);
    for (const int other : {band - 2, band + 2}) {
      const std::optional<double> level = view.LevelOf(0, other);
      if (level) {
        EXPECT_LT(*level, c.dbfs - 40) << other;
      }
    }
    EXPECT_EQ(view.Unit(), "dBFS");
  }

  std::string error;
  const std::optional<measure::MicResponse> mic =
      measure::MicResponse::Parse("20 3.0\n20000 3.0\n", error);
  ASSERT_TRUE(mic) << error;
  FakeHost host;
  BandsView view(host);
  view.SetFraction(12);
  view.SetCorrection(
      analysis::SplCorrection{94, std::make_shared<const measure::MicResponse>(*mic)});
  const double hz = BandsMidband(12, 0);
  view.Feed(BandsToneFrame(hz, -20, measure::Window::kHann));
  EXPECT_EQ(view.Unit(), "dB SPL");
  ASSERT_TRUE(view.LevelOf(0, BandsIndexOf(view, hz)));
  EXPECT_NEAR(*view.LevelOf(0, BandsIndexOf(view, hz)), 94 - 20 - 3, 0.1);
}

// The finer bands go down to the first that is at least 2 of the spectrum's bins wide, with the
// same centres as IEC 61260-1 gives, up to the top band of the filter bank's series; the view
// says where they start. Octaves and thirds have no such note.
TEST(AnalysisBands, TheFineBandsStartAtTheFirstTwoBinsWideAndSaySo) {
  const double binHz = 48000.0 / 8192;
  for (const int b : {6, 12, 24}) {
    SCOPED_TRACE(b);
    FakeHost host;
    BandsView view(host);
    view.SetFraction(b);
    view.Feed(BandsToneFrame(1000, -20, measure::Window::kHann));
    ASSERT_GT(view.Bands(), 0);
    const measure::Band& first = *view.BandAt(0);
    EXPECT_GE(first.highHz - first.lowHz, 2 * binHz);
    // The band below it, by the standard's formulas, is narrower than 2 bins.
    const double g = std::pow(10.0, 0.3);
    const double below = first.midHz / std::pow(g, 1.0 / b);
    EXPECT_LT(below * (std::pow(g, 0.5 / b) - std::pow(g, -0.5 / b)), 2 * binHz);
    for (int i = 0; i < view.Bands(); ++i) {
      const measure::Band& band = *view.BandAt(i);
      EXPECT_NEAR(band.midHz, first.midHz * std::pow(g, static_cast<double>(i) / b),
                  1e-9 * band.midHz);
      EXPECT_NEAR(band.lowHz, band.midHz * std::pow(g, -0.5 / b), 1e-9 * band.midHz);
    }
    const std::vector<measure::Band> series = measure::OctaveBands(b, 48000, 20);
    EXPECT_EQ(view.BandAt(view.Bands() - 1)->midHz, series.back().midHz);
    EXPECT_THAT(view.NoteText().toStdString(),
                testing::StartsWith("From " + first.nominal + " Hz:"));
  }
  FakeHost host;
  BandsView view(host);
  view.Feed(KnownFrame(1));
  EXPECT_EQ(view.NoteText(), "");
}

// However narrow the view, the labels shown under the finer bands never touch, and the band
// nearest 1 kHz keeps its label.
TEST(AnalysisBands, TheFineBandsLabelsNeverCollide) {
  const QFontMetrics metrics(analysis::AxisFont());
  for (const int b : {6, 12, 24}) {
    for (const int width : {400, 900, 1600, 4000}) {
      SCOPED_TRACE(testing::Message() << "1/" << b << ", " << width << " px");
      FakeHost host;
      BandsView view(host);
      view.SetFraction(b);
      view.resize(width, 240);
      view.Feed(BandsToneFrame(1000, -20, measure::Window::kHann));
      const QStringList shown = view.ShownLabels();
      ASSERT_EQ(shown.size(), view.Bands());
      const double slot = static_cast<double>(view.PlotRect().width()) / view.Bands();
      double lastRight = -1e9;
      int labels = 0;
      for (int i = 0; i < shown.size(); ++i) {
        if (shown[i].isEmpty()) continue;
        ++labels;
        const double centre = (i + 0.5) * slot;
        const double half = metrics.horizontalAdvance(shown[i]) / 2.0;
        EXPECT_GT(centre - half, lastRight) << shown[i].toStdString();
        lastRight = centre + half;
      }
      EXPECT_GE(labels, 2);
      // With even b, 1 kHz lies halfway between two bands: one of them.
      const int below = BandsIndexOf(view, BandsMidband(b, b % 2 == 1 ? 0 : -1));
      ASSERT_GE(below, 0);
      EXPECT_TRUE(!shown[below].isEmpty() || (b % 2 == 0 && !shown[below + 1].isEmpty()));
    }
  }
}

// The holds, as the spectrum's: the bars show the live level or the average over power, max hold
// the highest since it was turned on or reset, the reference the bars as they were when it was
// taken.
// The left channel's 1k third reads the case's levels a tenth of a second apart.
TEST(AnalysisBands, AveragesHoldsTheMaximumAndKeepsAReference) {
  using analysis::Averaging;
  const double w = 1 - std::exp(-0.1 / 0.125);  // a fast average's weight after 100 ms
  const auto power = [](double db) { return std::pow(10.0, db / 10); };
  const auto db = [](double p) { return 10 * std::log10(p); };
  struct Case {
    const char* name;
    Averaging averaging;
    double levels[3];
    double shownAfterTwo;  // what the reference takes
    double shown;
    double max;
  };
  const Case cases[] = {
      {"live", Averaging::kOff, {-20, -30, -10}, -30, -10, -10},
      {"live, falling", Averaging::kOff, {-10, -30, -20}, -30, -20, -10},
      {"until reset",
       Averaging::kUntilReset,
       {-20, -30, -10},
       db((power(-20) + power(-30)) / 2),
       db((power(-20) + power(-30) + power(-10)) / 3),
       -10},
      {"fast",
       Averaging::kFast,
       {-20, -30, -10},
       db(power(-20) + w * (power(-30) - power(-20))),
       db(power(-20) + w * (power(-30) - power(-20)) +
          w * (power(-10) - power(-20) - w * (power(-30) - power(-20)))),
       -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    BandsView view(host);
    view.SetAveraging(c.averaging);
    view.SetMaxHold(true);
    for (int i = 0; i < 3; ++i) {
      analysis::MeasuredFrame frame = KnownFrame(1 + 0.1 * i);
      frame.live.bandLevels[0][kThousand] = c.levels[i];
      view.Feed(frame);
      if (i == 1) view.TakeReference();
    }
    EXPECT_NEAR(*view.LevelOf(0, kThousand), c.levels[2], 1e-9);
    const std::optional<double> shown =
        c.averaging == Averaging::kOff ? view.LevelOf(0, kThousand) : view.AverageOf(0, kThousand);
    ASSERT_TRUE(shown);
    EXPECT_NEAR(*shown, c.shown, 1e-4);
    EXPECT_NEAR(*view.MaxOf(0, kThousand), c.max, 1e-4);
    ASSERT_TRUE(view.ReferenceOf(0, kThousand));
    EXPECT_NEAR(*view.ReferenceOf(0, kThousand), c.shownAfterTwo, 1e-4);
    EXPECT_TRUE(view.ReferenceBox->isChecked());
    // The bar stands at what is shown.
    const analysis::LevelAxis levels = view.Levels();
    EXPECT_NEAR(view.BarRect(0, kThousand).top(), levels.Y(c.shown), 1);
    view.ReferenceBox->setChecked(false);
    EXPECT_FALSE(view.ReferenceOf(0, kThousand));
    // Reset: the average and the maximum start from the next readings.
    view.ResetHolds();
    analysis::MeasuredFrame frame = KnownFrame(1.3);
    frame.live.bandLevels[0][kThousand] = -50.0;
    view.Feed(frame);
    EXPECT_NEAR(*view.MaxOf(0, kThousand), -50, 1e-4);
    if (c.averaging != Averaging::kOff) {
      EXPECT_NEAR(*view.AverageOf(0, kThousand), -50, 1e-4);
    }
  }
}

// The readout names the band, its exact midband and every hold that is on, in the unit.
TEST(AnalysisBands, ReadsOutTheBandsLabelExactMidbandLevelsAndUnit) {
  FakeHost host;
  BandsView view(host);
  view.resize(900, 240);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetFraction(12);
  const double hz = BandsMidband(12, 0);  // 1029.2 Hz
  view.Feed(BandsToneFrame(hz, -20, measure::Window::kHann));
  const int band = BandsIndexOf(view, hz);
  ASSERT_GE(band, 0);
  QTest::mouseMove(&view, QPoint(view.BarRect(0, band).center().x(), view.PlotRect().center().y()));
  EXPECT_EQ(view.ReadoutText(), "1.03k Hz (1029.2 Hz)  -20.0 dBFS");

  view.SetFraction(3);
  analysis::MeasuredFrame frame = KnownFrame(1);
  view.Feed(frame);
  view.TakeReference();
  view.SetAveraging(analysis::Averaging::kUntilReset);
  view.SetMaxHold(true);
  view.Feed(KnownFrame(1.1, true, -10));
  view.Feed(KnownFrame(1.2, true, -10));
  QTest::mouseMove(
      &view, QPoint(view.BarRect(0, kThousand).center().x() + 1, view.PlotRect().center().y()));
  EXPECT_EQ(view.ReadoutText(),
            "1k Hz (1000.0 Hz)  L -47.0 (avg -47.0, max -47.0, ref -37.0)  R -57.0 (avg -57.0, "
            "max -57.0, ref -47.0) dBFS");
}

// ---------------------------------------------------------------------------------------------
// The microphone file.

// A file with no row, frequencies that do not rise, an absurd response, or none at all: its
// problem shown with the file and line, nothing kept, nothing measured anew. A good one: its
// name shown, kept for the device beside its calibration, measured anew with; None forgets it.
TEST_F(AnalysisCalibrationTest, AMicrophoneFileIsReadStrictlyAndKeptForTheDevice) {
  LevelMeterView view(host_);
  view.show();
  analysis::CalibrationDialog* dialog = view.Calibrate();
  EXPECT_EQ(dialog->MicText(), "Microphone file: none");
  const std::string dir = config_.Path();
  const auto write = [&](const char* name, const char* text) {
    const QString path = QString::fromStdString(dir + "/" + name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
  };
  struct Bad {
    const char* name;
    const char* text;
    const char* problem;
  };
  const Bad bad[] = {
      {"empty.txt", "* a header\nFreq(Hz) dB\n", "empty.txt: line 2: the text ends with no row"},
      {"falling.txt", "100 1.0\n1000 0.5\n500 0.2\n", "falling.txt: line 3: the frequency 500"},
      {"absurd.txt", "100 1.0\n1000 75\n", "absurd.txt: line 2: the response 75 dB"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(dialog->ChooseMicFile(write(b.name, b.text)));
    EXPECT_THAT(dialog->MicStatusText().toStdString(), testing::HasSubstr(b.problem));
  }
  EXPECT_FALSE(dialog->ChooseMicFile(QString::fromStdString(dir + "/missing.txt")));
  EXPECT_THAT(dialog->MicStatusText().toStdString(),
              testing::HasSubstr("missing.txt: there is no such file"));
  EXPECT_EQ(StoredMicFile(QString()), "");
  EXPECT_EQ(dialog->MicText(), "Microphone file: none");
  EXPECT_EQ(host_.calibrations, 0);

  const QString good = write("mic 7000123.txt", "\"Sens Factor =-1.378dB\"\n20 -0.5\n1000 0\n");
  EXPECT_TRUE(dialog->ChooseMicFile(good));
  EXPECT_EQ(dialog->MicText(), "Microphone file: mic 7000123.txt");
  EXPECT_EQ(StoredMicFile(QString()), good);
  EXPECT_EQ(StoredMicFile(QStringLiteral("another device")), "");
  EXPECT_EQ(host_.calibrations, 1);
  QTest::mouseClick(dialog->NoMicButton, Qt::LeftButton);
  EXPECT_EQ(dialog->MicText(), "Microphone file: none");
  EXPECT_EQ(StoredMicFile(QString()), "");
  EXPECT_EQ(host_.calibrations, 2);
}

}  // namespace
