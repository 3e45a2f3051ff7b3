// The analysis window's meter views on their own, fed known frames: the sound level meter's
// readings, unit and calibration, its bar and strip, Reset and the calibration dialog; the
// loudness meter's readings, target states and true peak limit; the bands' bars, labels, max
// hold and readout, and the bands asked for only while shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <optional>
#include <string>

#include "analysis/BandsView.h"
#include "analysis/CalibrationDialog.h"
#include "analysis/LevelMeterView.h"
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
  EXPECT_EQ(view.ReadoutText(), "1k Hz  L -37.0 (max -31.0)  R -47.0 (max -41.0) dBFS");
  EXPECT_EQ(view.MaxOf(1, kThousand), -41.0);
  analysis::MeasuredFrame silent = KnownFrame(1.2);
  silent.live.bandLevels[0][kThousand].reset();
  view.MaxHoldBox->setChecked(false);
  view.Feed(silent);
  EXPECT_EQ(view.ReadoutText(), QString::fromUtf8("1k Hz  L \u2014  R -47.0 dBFS"));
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

}  // namespace
