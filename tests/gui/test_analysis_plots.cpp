// The spectrum's and the spectrogram's readings and looks as a user checks them: markers on a
// clean tone read what the verdict reads, each naming its trace; harmonic numbers that never
// collide nor hide under the markers' box; traces that keep their channel's colour; references
// by channel; the readout under the pointer; the spectrogram's strip per channel, its history
// kept across another axis or range, and its colour bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "analysis/Look.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/model/ColorMap.h"
#include "analysis_fixture.h"
#include "config_home.h"
#include "measure/Measure.h"
#include "process.h"

namespace {

using analysistest::kBinHz;
using analysistest::KnownFrame;
using analysistest::KnownSpectrum;
using analysistest::kToneBin;

// A stereo frame measured by the engine: L a sine of `hzL` at `dbL` dBFS, R one of `hzR` at
// `dbR`, 48 kHz, 8192 points, Hann; the spectra of its last frame, the readings of them all.
analysis::MeasuredFrame MeasuredTones(double hzL, double dbL, double hzR, double dbR) {
  measure::Settings settings;
  settings.channels = 2;
  measure::Engine engine(settings);
  std::vector<float> samples(2 * 24000);
  // A full-scale sine's peak bin reads 0 dBFS, as its fundamental does.
  const double aL = std::pow(10.0, dbL / 20), aR = std::pow(10.0, dbR / 20);
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const double t = static_cast<double>(i) / 48000;
    samples[2 * i] = static_cast<float>(aL * std::sin(2 * std::numbers::pi * hzL * t));
    samples[2 * i + 1] = static_cast<float>(aR * std::sin(2 * std::numbers::pi * hzR * t));
  }
  engine.Push(samples.data(), samples.size() / 2);
  analysis::MeasuredFrame frame;
  frame.timeS = 0.5;
  frame.spectra = engine.LatestSpectra();
  frame.hasReadings = true;
  frame.readings = *engine.TakeInterval();
  frame.source = {48000, 8192, measure::Window::kHann};
  return frame;
}

// The first pixel from the plot's top down column `x` that is neither background nor grid.
QColor FirstDrawn(const QImage& image, int x, const QRect& plot) {
  for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
    const QColor c = image.pixelColor(x, y);
    if (c != analysis::kViewBackground && c != analysis::kGridMajor && c != analysis::kGridMinor) {
      return c;
    }
  }
  return QColor();
}

int HueDistance(const QColor& a, const QColor& b) {
  const int d = std::abs(a.hsvHue() - b.hsvHue()) % 360;
  return std::min(d, 360 - d);
}

// ---------------------------------------------------------------------------------------------
// Markers.

// A marker on the tone's peak reads the verdict's fundamental (between bins, as the engine reads
// it), names the trace and channel it reads, and says when a level lies below the range.
TEST(AnalysisPlotMarkers, OnACleanToneReadWhatTheVerdictReads) {
  struct Case {
    double hzL, dbL;
    const char* text;
  };
  const Case cases[] = {
      {1000, -12, "1  L live  1000.00 Hz  -12.00 dBFS"},
      {1234.5, -6.5, "1  L live  1234.50 Hz  -6.50 dBFS"},
      {5011.7, -40, "1  L live  5011.70 Hz  -40.00 dBFS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const analysis::MeasuredFrame frame = MeasuredTones(c.hzL, c.dbL, 3000, -20);
    const measure::ChannelReadings& verdict = frame.readings.channels[0];
    ASSERT_TRUE(verdict.f0Hz && verdict.f0Dbfs);
    analysis::SpectrumView view;
    view.resize(800, 300);
    view.Feed(frame);
    view.PlaceMarker(0, view.Axis().X(c.hzL) + 2);
    const auto reading = view.ReadMarker(0);
    ASSERT_TRUE(reading);
    EXPECT_NEAR(reading->hz, *verdict.f0Hz, 0.01);
    EXPECT_NEAR(reading->db, *verdict.f0Dbfs, 0.05);
    ASSERT_FALSE(view.MarkerTexts().isEmpty());
    EXPECT_EQ(view.MarkerTexts()[0], QString::fromLatin1(c.text));
  }
}

TEST(AnalysisPlotMarkers, NameTheAverageAndSayWhenTheyLieBelowTheRange) {
  analysis::SpectrumView view;
  view.resize(800, 300);
  view.Traces().SetAveraging(analysis::Averaging::kSlow);
  measure::Spectrum deep = KnownSpectrum();
  for (float& db : deep.dbfs) db = -191.7f;
  view.Traces().Feed({deep, deep}, 0.05);
  view.TracesChanged();
  view.PlaceMarker(0, view.Axis().X(1000));
  ASSERT_EQ(view.MarkerTexts().size(), 1);
  EXPECT_TRUE(view.MarkerTexts()[0].startsWith(QStringLiteral("1  L average  ")))
      << view.MarkerTexts()[0].toStdString();
  EXPECT_TRUE(view.MarkerTexts()[0].endsWith(QStringLiteral("Hz  below -120 dBFS")))
      << view.MarkerTexts()[0].toStdString();
}

TEST(AnalysisPlotMarkers, MarkerToPeakGoesToTheLoudestPeak) {
  analysis::SpectrumView view;
  view.resize(800, 300);
  view.Traces().Feed({KnownSpectrum(3 * kToneBin, -3)}, 0.05);
  view.TracesChanged();
  view.MarkerToPeak();
  EXPECT_EQ(view.MarkerBin(0), 3 * kToneBin);
}

// Harmonic numbers for each channel shown, on either axis: none touches another (each keeps a
// gap), none leaves the plot, none hides under the markers' box, and the ones left out are
// only those that would collide.
TEST(AnalysisPlotMarkers, HarmonicNumbersNeverCollideNorHideUnderTheMarkers) {
  struct Case {
    const char* name;
    bool logarithmic;
    double f0L, f0R;
  };
  const Case cases[] = {
      {"log, L only", true, 2000, 0},         {"log, L and R", true, 2000, 3000},
      {"linear, L only", false, 1000, 0},     {"linear, close", false, 310, 0},
      {"linear, L and R", false, 1000, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analysis::SpectrumView view;
    view.resize(800, 300);
    view.SetLogarithmic(c.logarithmic);
    view.Traces().Feed({KnownSpectrum(), KnownSpectrum(3 * kToneBin, -20)}, 0.05);
    if (c.f0R == 0) view.SetChannelView(analysis::ChannelView::kLeft);
    view.TracesChanged();
    view.SetHarmonics(true);
    view.SetFundamental(c.f0L, true, 0);
    view.SetFundamental(c.f0R > 0 ? std::optional<double>(c.f0R) : std::nullopt, true, 1);
    view.PlaceMarker(0, view.Axis().X(kToneBin * kBinHz));
    view.PlaceMarker(1, view.Axis().X(3 * kToneBin * kBinHz));
    const auto labels = view.HarmonicLabels();
    ASSERT_FALSE(labels.empty());
    const QRectF box = view.MarkerBox();
    ASSERT_FALSE(box.isEmpty());
    const QRect plot = view.PlotRect();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      EXPECT_FALSE(labels[i].rect.intersects(box)) << "harmonic " << labels[i].harmonic;
      EXPECT_TRUE(QRectF(plot).contains(labels[i].rect)) << "harmonic " << labels[i].harmonic;
      if (i > 0) {
        EXPECT_GE(labels[i].rect.left() - labels[i - 1].rect.right(), 2);
      }
    }
    // Both channels numbered when both are shown; with room, every harmonic of one.
    const auto count = [&](int channel) {
      return std::count_if(labels.begin(), labels.end(),
                           [&](const auto& l) { return l.channel == channel; });
    };
    EXPECT_GT(count(0), 0);
    EXPECT_EQ(count(1) > 0, c.f0R > 0);
    if (std::string(c.name) == "linear, L only") {
      EXPECT_EQ(count(0), 10);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Traces.

// With averaging, each live trace is drawn in a darker shade of its channel's own colour, the
// one its legend entry shows; L and R stay apart.
TEST(AnalysisPlotTraces, DimmedLiveTracesKeepTheirChannelsColour) {
  analysis::SpectrumView view;
  view.resize(800, 300);
  view.Traces().SetAveraging(analysis::Averaging::kUntilReset);
  for (int i = 0; i < 30; ++i) {
    view.Traces().Feed({KnownSpectrum(kToneBin, 0, i), KnownSpectrum(5 * kToneBin, 0, i)},
                       0.05 * (i + 1));
  }
  const int liveL = 12 * kToneBin, liveR = 16 * kToneBin;  // the live tones, far from the average
  view.Traces().Feed({KnownSpectrum(liveL, -10), KnownSpectrum(liveR, -10)}, 1.6);
  view.TracesChanged();
  const QImage image = view.grab().toImage();
  ASSERT_EQ(image.devicePixelRatio(), 1);
  const QRect plot = view.PlotRect();
  const QColor l =
      FirstDrawn(image, static_cast<int>(std::floor(view.Axis().X(liveL * kBinHz))), plot);
  const QColor r =
      FirstDrawn(image, static_cast<int>(std::floor(view.Axis().X(liveR * kBinHz))), plot);
  EXPECT_LT(HueDistance(l, analysis::CurveColor(0)), 12) << l.name().toStdString();
  EXPECT_LT(HueDistance(r, analysis::CurveColor(1)), 12) << r.name().toStdString();
  EXPECT_GT(l.hsvSaturation(), 120);
  EXPECT_GT(r.hsvSaturation(), 120);
  // The legend's first entry, "L live": its sample line in the colour of the trace.
  const QColor sample = image.pixelColor(plot.left() + 8, plot.top() / 2);
  EXPECT_EQ(sample, l) << sample.name().toStdString() << " " << l.name().toStdString();
}

// Identical channels: R is dashed over L, so both show.
TEST(AnalysisPlotTraces, IdenticalChannelsBothShow) {
  analysis::SpectrumView view;
  view.resize(800, 300);
  view.Traces().Feed({KnownSpectrum(), KnownSpectrum()}, 0.05);
  view.TracesChanged();
  const QImage image = view.grab().toImage();
  int left = 0, right = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = view.PlotRect().left(); x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      left += c == analysis::CurveColor(0) ? 1 : 0;
      right += c == analysis::CurveColor(1) ? 1 : 0;
    }
  }
  EXPECT_GT(left, 200);
  EXPECT_GT(right, 200);
}

// A reference taken in stereo is named and tinted by channel; a table of exported traces loaded
// as the reference reads "ref ..." and is tinted by channel too.
TEST(AnalysisPlotTraces, ReferencesAreNamedAndTintedByChannel) {
  const int toneL = kToneBin, toneR = 5 * kToneBin;
  for (const bool exported : {false, true}) {
    SCOPED_TRACE(exported ? "an export loaded" : "taken");
    analysis::SpectrumView view;
    view.resize(800, 300);
    view.Traces().Feed({KnownSpectrum(toneL), KnownSpectrum(toneR)}, 0.05);
    view.TracesChanged();
    if (exported) {
      view.SetReference(view.Traces().ShownTable(nullptr));
    } else {
      view.TakeReference();
    }
    const QStringList names = view.LegendNames();
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[2], exported ? "ref L live" : "ref L");
    EXPECT_EQ(names[3], exported ? "ref R live" : "ref R");
    // Only the reference drawn: the live traces silent.
    const measure::Spectrum silent{kBinHz, std::vector<float>(analysistest::kBins, -400)};
    view.Traces().Feed({silent, silent}, 0.10);
    view.TracesChanged();
    const QImage image = view.grab().toImage();
    const QRect plot = view.PlotRect();
    const QColor l =
        FirstDrawn(image, static_cast<int>(std::floor(view.Axis().X(toneL * kBinHz))), plot);
    const QColor r =
        FirstDrawn(image, static_cast<int>(std::floor(view.Axis().X(toneR * kBinHz))), plot);
    EXPECT_NE(l, r);
    EXPECT_LT(HueDistance(l, analysis::CurveColor(0)), 20) << l.name().toStdString();
    EXPECT_LT(HueDistance(r, analysis::CurveColor(1)), 20) << r.name().toStdString();
  }
}

// R takes what the plot shows in front: the average while averaging, unless the choice says
// the live trace.
TEST(AnalysisPlotTraces, TheReferenceKeyTakesTheAverageWhileAveraging) {
  support::TempDir config{"vokamir-config"};
  windowtest::ConfigHome home{config.Path()};
  analysis::AnalysisWindow w;
  w.SetMeasuring(false);
  w.AveragingBox->setCurrentIndex(
      w.AveragingBox->findData(static_cast<int>(analysis::Averaging::kUntilReset)));
  for (int i = 0; i < 4; ++i) w.ShowFrame(KnownFrame(0.05 * (i + 1), true, -10.0 * i));
  for (const bool average : {true, false}) {
    w.AverageReferenceAction->setChecked(average);
    ASSERT_EQ(w.Spectrum->AverageAsReference(), average);
    w.ReferenceAction->trigger();
    ASSERT_TRUE(w.Spectrum->Reference());
    const auto shown = average ? w.Spectrum->Traces().Average(0) : w.Spectrum->Traces().Live(0);
    EXPECT_EQ(w.Spectrum->Reference()->levels[0], std::vector<float>(shown.begin(), shown.end()));
  }
  // Smoothed, the reference is the trace as drawn: the tone's peak spread, lower.
  w.Spectrum->SetSmoothing(3);
  w.ReferenceAction->trigger();
  ASSERT_TRUE(w.Spectrum->Reference());
  EXPECT_LT(w.Spectrum->Reference()->levels[0][kToneBin],
            w.Spectrum->Traces().Live(0)[kToneBin] - 3);
}

// Through the window: a frame's readings give each channel's harmonics, P moves marker 1 to the
// peak, and the bar's smoothing box sets the spectrum's smoothing.
TEST(AnalysisPlotTraces, TheWindowWiresHarmonicsMarkerToPeakAndSmoothing) {
  support::TempDir config{"vokamir-config"};
  windowtest::ConfigHome home{config.Path()};
  analysis::AnalysisWindow w;
  w.SetMeasuring(false);
  w.resize(900, 600);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.HarmonicsBox->setChecked(true);
  analysis::MeasuredFrame frame = KnownFrame(0.05);
  frame.readings.channels[1].f0Hz = 1700;  // its harmonics apart from L's
  w.ShowFrame(frame);
  const auto labels = w.Spectrum->HarmonicLabels();
  for (const int channel : {0, 1}) {
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](const auto& l) { return l.channel == channel; }))
        << "channel " << channel;
  }
  EXPECT_EQ(w.MarkerPeakAction->shortcut(), QKeySequence(Qt::Key_P));
  w.MarkerPeakAction->trigger();
  EXPECT_EQ(w.Spectrum->MarkerBin(0), kToneBin);
  w.SmoothingBox->setCurrentIndex(w.SmoothingBox->findData(6));
  EXPECT_EQ(w.Spectrum->Smoothing(), 6);
}

// ---------------------------------------------------------------------------------------------
// The readout under the pointer, the axis' unit, smoothing.

TEST(AnalysisPlotReadout, ThePointerReadsEachShownTraceThere) {
  analysis::SpectrumView view;
  view.resize(800, 300);
  view.Traces().Feed({KnownSpectrum(), KnownSpectrum(kToneBin, -20)}, 0.05);
  view.TracesChanged();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QPointF at(view.Axis().X(kToneBin * kBinHz), view.PlotRect().center().y());
  QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&view, &move);
  EXPECT_EQ(view.PointerText(),
            QStringLiteral("%1 Hz  L 0.0  R -20.0 dBFS").arg(view.Axis().Hz(at.x()), 0, 'f', 1));
  // Smoothed over a third of an octave: the mean power of the bins within a sixth of an octave
  // of the tone's.
  view.SetSmoothing(3);
  const measure::Spectrum s = KnownSpectrum();
  double power = 0;
  int bins = 0;
  for (int k = 1; k < analysistest::kBins; ++k) {
    if (k < kToneBin / std::pow(2.0, 1.0 / 6) || k > kToneBin * std::pow(2.0, 1.0 / 6)) continue;
    power += std::pow(10.0, s.dbfs[k] / 10);
    ++bins;
  }
  const QString smoothed = QString::number(10 * std::log10(power / bins), 'f', 1);
  EXPECT_TRUE(
      view.PointerText().contains(QStringLiteral("  L ") + smoothed + QStringLiteral("  R")))
      << view.PointerText().toStdString() << " not " << smoothed.toStdString();
  const QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&view, const_cast<QEvent*>(&leave));
  EXPECT_EQ(view.PointerText(), QString());
}

// "Hz" under the level labels, left of the frequencies: some text is drawn there.
TEST(AnalysisPlotReadout, TheFrequencyAxisSaysHz) {
  analysis::SpectrumView view;
  view.resize(800, 300);
  const QImage image = view.grab().toImage();
  const QRect plot = view.PlotRect();
  int drawn = 0;
  for (int y = plot.bottom() + 2; y < image.height(); ++y) {
    for (int x = 0; x < plot.left() - 4; ++x) {
      drawn += image.pixelColor(x, y) != analysis::kViewBackground ? 1 : 0;
    }
  }
  EXPECT_GT(drawn, 10);
}

TEST(AnalysisPlotReadout, TheSmoothingIsRemembered) {
  analysis::SpectrumView view;
  view.SetSmoothing(12);
  view.SetAverageAsReference(false);
  const analysis::ViewSettings settings = view.Settings();
  analysis::SpectrumView restored;
  restored.RestoreSettings([&](const QString& name) {
    for (const auto& [n, v] : settings) {
      if (n == name) return v;
    }
    return QString();
  });
  EXPECT_EQ(restored.Smoothing(), 12);
  EXPECT_FALSE(restored.AverageAsReference());
}

// ---------------------------------------------------------------------------------------------
// The spectrogram.

// The colour under a tone in a strip's newest rows, in the widget's grab.
int ColourIndexAt(const QImage& image, const QRect& strip, double x) {
  const QColor c = image.pixelColor(static_cast<int>(std::floor(x)), strip.top() + 2);
  const auto& map = analysis::ColorMap();
  int best = 0, distance = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    const QColor m = QColor::fromRgb(map[static_cast<std::size_t>(i)]);
    const int d = std::abs(m.red() - c.red()) + std::abs(m.green() - c.green()) +
                  std::abs(m.blue() - c.blue());
    if (d < distance) {
      distance = d;
      best = i;
    }
  }
  return best;
}

// In "L and R" a strip per channel, each showing its own tone: L's at 1031 Hz, R's at 3094.
TEST(AnalysisPlotSpectrogram, ShowsAStripPerChannelInLAndR) {
  analysis::SpectrogramView view;
  view.resize(800, 150);
  for (int i = 0; i < 10; ++i) view.Feed(KnownFrame(0.05 * (i + 1)));
  ASSERT_EQ(view.Strips(), 2);
  EXPECT_EQ(view.StripName(0), "L");
  EXPECT_EQ(view.StripName(1), "R");
  const QImage image = view.grab().toImage();
  ASSERT_EQ(image.devicePixelRatio(), 1);
  const analysis::FrequencyAxis axis{20, 24000, true, static_cast<double>(view.StripRect().left()),
                                     static_cast<double>(view.StripRect().width() - 1)};
  const double xL = axis.X(kToneBin * kBinHz), xR = axis.X(3 * kToneBin * kBinHz);
  EXPECT_GT(ColourIndexAt(image, view.StripRect(0), xL), 200);  // L's tone, at 0 dBFS
  EXPECT_LT(ColourIndexAt(image, view.StripRect(1), xL), 100);  // R has none there
  EXPECT_GT(ColourIndexAt(image, view.StripRect(1), xR), 150);  // R's, at -20 dBFS
  EXPECT_LT(ColourIndexAt(image, view.StripRect(0), xR), 120);  // L's harmonic, 68 dB down
  view.SetChannelView(analysis::ChannelView::kRight);
  view.Feed(KnownFrame(0.6));
  ASSERT_EQ(view.Strips(), 1);
  EXPECT_EQ(view.StripName(0), "R");
}

// Another axis or another range colours the rows anew from what they hold: the history stays,
// the tone where the new axis puts it. Through the window: its Axis box.
TEST(AnalysisPlotSpectrogram, KeepsItsHistoryAcrossAxisAndRange) {
  support::TempDir config{"vokamir-config"};
  windowtest::ConfigHome home{config.Path()};
  analysis::AnalysisWindow w;
  w.SetMeasuring(false);
  w.resize(900, 600);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (int i = 0; i < 20; ++i) w.ShowFrame(KnownFrame(0.05 * (i + 1)));
  analysis::SpectrogramView& s = *w.Spectrogram;
  const auto toneIndex = [&] {
    const analysis::FrequencyAxis axis = w.Spectrum->Axis();
    const analysis::FrequencyAxis strip{axis.lowHz, axis.highHz, axis.logarithmic,
                                        static_cast<double>(s.StripRect().left()),
                                        static_cast<double>(s.StripRect().width() - 1)};
    return ColourIndexAt(s.grab().toImage(), s.StripRect(0), strip.X(kToneBin * kBinHz));
  };
  ASSERT_GT(toneIndex(), 200);
  w.AxisBox->setCurrentIndex(w.AxisBox->findData(false));
  ASSERT_FALSE(w.Spectrum->Logarithmic());
  EXPECT_GT(toneIndex(), 200) << "after the axis changed";
  s.SetLevelRange(-60, 40);  // 0 dBFS now at 60 % of the map
  const int index = toneIndex();
  EXPECT_GT(index, 140) << "after the range changed";
  EXPECT_LT(index, 170) << "after the range changed";
}

// The colour bar shows the map from the bottom to the top of the strip's range; the wheel over
// its halves moves the range's ends.
TEST(AnalysisPlotSpectrogram, HasAColourBarAndARangeOfItsOwn) {
  analysis::SpectrogramView view;
  view.resize(800, 150);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage image = view.grab().toImage();
  const QRect bar = view.ColourBarRect();
  const auto& map = analysis::ColorMap();
  EXPECT_EQ(image.pixel(bar.left(), bar.center().y()) & 0xFFFFFF, map[0] & 0xFFFFFF);
  EXPECT_EQ(image.pixel(bar.right(), bar.center().y()) & 0xFFFFFF, map[255] & 0xFFFFFF);
  const auto wheel = [&](QPoint at, int delta) {
    QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
  };
  wheel(QPoint(bar.right() - 5, bar.center().y()), -120);
  EXPECT_EQ(view.TopDb(), -10);
  wheel(QPoint(bar.left() + 5, bar.center().y()), 120);
  EXPECT_EQ(view.BottomDb(), -110);
  EXPECT_EQ(view.Settings()[0].second, "-10");
}

}  // namespace
