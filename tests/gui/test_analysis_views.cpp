// The analysis window's views on their own, fed known values: pictures of the spectrum with each
// kind of trace and of the spectrogram after a known run of frames (at scales 1 and 2), what a
// frame repaints, marker clicks and drags, the verdict's texts and CLIP mark, and every view of
// the registry repainting itself when fed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"
#include "analysis/Views.h"
#include "analysis/model/TraceTable.h"
#include "analysis_fixture.h"
#include "pictures.h"

namespace {

using analysistest::kBinHz;
using analysistest::KnownSpectrum;
using analysistest::kToneBin;

double ScaleOfThisRun() {
  return qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
}

QString PictureName(const char* view, const char* kind) {
  return QStringLiteral("analysis-%1-%2@%3x.png")
      .arg(QLatin1String(view), QLatin1String(kind))
      .arg(ScaleOfThisRun());
}

// Collects the regions the widget is asked to paint.
class PaintRecorder final : public QObject {
 public:
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// Pictures.

TEST(AnalysisPictures, TheSpectrumWithEachKindOfTrace) {
  struct Case {
    const char* name;
    std::function<void(analysis::SpectrumView&)> set;
  };
  const auto feed = [](analysis::SpectrumView& v, std::vector<measure::Spectrum> spectra,
                       double time) {
    v.Traces().Feed(spectra, time);
    v.TracesChanged();
  };
  const Case cases[] = {
      {"live", [&](auto& v) { feed(v, {KnownSpectrum()}, 0.05); }},
      {"average",
       [&](auto& v) {
         v.Traces().SetAveraging(analysis::Averaging::kUntilReset);
         for (int i = 0; i < 4; ++i) feed(v, {KnownSpectrum(kToneBin, -6.0f * i, i)}, 0.05 * i);
       }},
      {"max",
       [&](auto& v) {
         v.Traces().SetMaxHold(true);
         for (int i = 0; i < 4; ++i)
           feed(v, {KnownSpectrum(kToneBin + 10 * i, -6.0f * i, i)}, 0.05 * i);
       }},
      {"reference",
       [&](auto& v) {
         feed(v, {KnownSpectrum(kToneBin + 30, -20)}, 0.05);
         v.SetReference(v.Traces().ReferenceTable(false));
         feed(v, {KnownSpectrum()}, 0.10);
       }},
      {"stereo",
       [&](auto& v) {
         feed(v, {KnownSpectrum(), KnownSpectrum(3 * kToneBin, -12, 1)}, 0.05);
       }},
      {"linear",
       [&](auto& v) {
         v.SetLogarithmic(false);
         v.SetLevelRange(-140, 10);
         feed(v, {KnownSpectrum()}, 0.05);
       }},
      {"markers",
       [&](auto& v) {
         feed(v, {KnownSpectrum()}, 0.05);
         v.SetHarmonics(true);
         v.SetFundamental(kToneBin * kBinHz);
         const analysis::FrequencyAxis axis = v.Axis();
         v.PlaceMarker(0, axis.X(kToneBin * kBinHz) + 2);
         v.PlaceMarker(1, axis.X(2 * kToneBin * kBinHz) - 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analysis::SpectrumView view;
    view.resize(600, 300);
    c.set(view);
    const QImage drawn = view.grab().toImage();
    ASSERT_EQ(drawn.size(), QSize(600, 300) * ScaleOfThisRun());
    pictures::ExpectPicture(drawn, PictureName("spectrum", c.name));
  }
}

// 160 frames of 50 ms into a strip of 6 s: 0.8 rows a frame at scale 1 (frames share rows), 1.6
// at scale 2, and the ring has wrapped, so the strip is drawn in its two parts. A tone climbs by
// 5 bins a frame and fades; every tenth frame is silent.
TEST(AnalysisPictures, TheSpectrogramAfterAKnownRunOfFrames) {
  analysis::SpectrogramView view;
  view.resize(600, 100);
  view.SetHistory(6, 0.05);
  for (int i = 0; i < 160; ++i) {
    measure::Spectrum s = KnownSpectrum(10 + 5 * i, -0.4f * i, i);
    if (i % 10 == 9) s.dbfs.assign(s.dbfs.size(), -std::numeric_limits<float>::infinity());
    view.AddRow(s.dbfs, s.binHz);
  }
  EXPECT_DOUBLE_EQ(view.RowsPerFrame(), view.StripRect().height() * ScaleOfThisRun() * 0.05 / 6);
  EXPECT_NE(view.Newest(), 0);
  const QImage drawn = view.grab().toImage();
  ASSERT_EQ(drawn.size(), QSize(600, 100) * ScaleOfThisRun());
  pictures::ExpectPicture(drawn, PictureName("spectrogram", "160-frames"));
}

TEST(AnalysisPicturesAtScale2, LookExactlyAsTheirReferencePictures) {
  pictures::ExpectPassingAtScale2("AnalysisPictures.*", "analysis-pictures-at-scale-2.log");
}

// ---------------------------------------------------------------------------------------------
// What a frame costs the GUI thread.

// A frame colours only its share of the ring's rows, the newest ones, whatever the history: a
// row or so (at 1 s of history, 9.8 rows; at 10 s, 0.98; at 60 s a row every six frames, each
// frame adding to the newest row). Every other row stays as it was, and only the strip is
// repainted, or only its newest row.
TEST(AnalysisSpectrogram, AFrameColoursOnlyItsShareOfRowsAndRepaintsOnlyTheStrip) {
  for (const double history : {1.0, 10.0, 60.0}) {
    SCOPED_TRACE(history);
    analysis::SpectrogramView view;
    view.resize(500, 200);  // a strip of some 180 rows
    view.SetHistory(history, 0.05);
    for (int i = 0; i < 5; ++i) view.AddRow(KnownSpectrum(20 + i).dbfs, kBinHz);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    PaintRecorder paints;
    view.installEventFilter(&paints);
    const QImage before = view.Ring().copy();
    const int newestBefore = view.Newest();
    view.AddRow(KnownSpectrum(300, -3).dbfs, kBinHz);
    const bool newRow = view.Newest() != newestBefore;
    const QImage& after = view.Ring();
    const int height = after.height();
    std::vector<int> changed;
    for (int y = 0; y < height; ++y) {
      if (std::memcmp(before.constScanLine(y), after.constScanLine(y),
                      static_cast<std::size_t>(after.bytesPerLine())) != 0) {
        changed.push_back((y - view.Newest() + height) % height);  // 0: the newest row
      }
    }
    const int most = static_cast<int>(std::ceil(view.RowsPerFrame()));
    ASSERT_FALSE(changed.empty());
    EXPECT_LE(static_cast<int>(changed.size()), most);
    for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(changed[i], static_cast<int>(i));
    QApplication::processEvents();
    ASSERT_EQ(paints.regions.size(), 1u);
    const QRect strip = view.StripRect();
    const QRect newestRow(strip.left(), strip.top(), strip.width(), 1);
    // A new row moves the whole strip; a frame that only added to the newest row repaints it.
    EXPECT_EQ(paints.regions[0], QRegion(newRow ? strip : newestRow));
  }
}

// Once the grid is drawn, a frame repaints only inside the plot, round where the lines lay and
// lie now (never the labels or the legend; a quiet frame not the plot's loud top), and what the
// screen then shows is exactly the new frame: nothing of the old lines is left. (The offscreen
// platform's grab of the window is its backing store.)
TEST(AnalysisSpectrum, AFrameRepaintsWhereTheLinesLayAndLieAndLeavesNothingOld) {
  for (const bool markers : {false, true}) {
    SCOPED_TRACE(markers ? "with markers and harmonics" : "traces only");
    analysis::SpectrumView view;
    view.resize(600, 300);
    view.Traces().SetMaxHold(true);
    view.Traces().Feed({KnownSpectrum()}, 0.05);
    view.TracesChanged();
    if (markers) {
      view.SetHarmonics(true);
      view.SetFundamental(kToneBin * kBinHz);
      view.PlaceMarker(0, view.Axis().X(kToneBin * kBinHz));
    }
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    PaintRecorder paints;
    view.installEventFilter(&paints);
    for (int i = 1; i <= 3; ++i) {  // the tone far from where it was, the floor moving
      view.Traces().Feed({KnownSpectrum(kToneBin * (1 + 3 * i), -10.0f * i, i)}, 0.05 + 0.05 * i);
      view.TracesChanged();
      QApplication::processEvents();
    }
    ASSERT_FALSE(paints.regions.empty());
    const QRegion plot(view.PlotRect());
    for (const QRegion& r : paints.regions) {
      EXPECT_TRUE((r - plot).isEmpty()) << "painted outside the plot";
    }
    const QImage onScreen = view.screen()->grabWindow(view.winId()).toImage();
    const QImage afresh = view.grab().toImage();
    ASSERT_EQ(onScreen.size(), afresh.size());
    EXPECT_EQ(pictures::Differences(onScreen.convertToFormat(QImage::Format_RGB32),
                                    afresh.convertToFormat(QImage::Format_RGB32)),
              "");
    if (markers) continue;
    // Quiet frames after quiet frames (max hold reset): nothing above -70 dBFS is repainted.
    view.Traces().Reset();
    measure::Spectrum quiet = KnownSpectrum();
    for (float& db : quiet.dbfs) db = std::min(db, -75.0f);
    view.Traces().Feed({quiet}, 1);
    view.TracesChanged();
    QApplication::processEvents();
    paints.regions.clear();
    view.Traces().Feed({quiet}, 1.05);
    view.TracesChanged();
    QApplication::processEvents();
    ASSERT_EQ(paints.regions.size(), 1u);
    EXPECT_GT(paints.regions[0].boundingRect().top(), view.Levels().Y(-70));
  }
}

// ---------------------------------------------------------------------------------------------
// Markers.

class AnalysisMarkerTest : public testing::Test {
 protected:
  void SetUp() override {
    view_.resize(800, 300);
    // The tone and its harmonics as a Hann window shows a tone centred on a bin: half its
    // amplitude in the bins beside it, nothing two bins away; read between bins, exactly on it.
    measure::Spectrum s = KnownSpectrum();
    for (int h = 1; h <= 6; ++h) {
      const int bin = h * kToneBin;
      for (const int d : {-1, 1}) s.dbfs[bin + d] = s.dbfs[bin] + 20 * std::log10(0.5f);
      for (const int d : {-2, 2}) s.dbfs[bin + d] = -300;
    }
    view_.Traces().Feed({s}, 0.05);
    view_.TracesChanged();
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  }
  QPoint Beside(int bin, int dx) const {
    return QPoint(static_cast<int>(std::lround(view_.Axis().X(bin * kBinHz))) + dx,
                  view_.PlotRect().center().y());
  }
  analysis::SpectrumView view_;
};

// Clicks in turn, with the bins the two markers stand on after each: the first click places
// marker 1, the second marker 2, later ones move the nearer; each snaps to the loudest peak
// within the radius, else to the bin under the pointer.
TEST_F(AnalysisMarkerTest, ClicksPlaceAndMoveTheMarkersSnappingToPeaks) {
  struct Case {
    const char* name;
    int bin, dx;  // the click, dx pixels right of the bin
    int first, second;
  };
  const int h2 = 2 * kToneBin, h3 = 3 * kToneBin;
  const Case cases[] = {
      {"beside the tone: snaps to it", kToneBin, 4, kToneBin, -1},
      {"beside the second harmonic: marker 2", h2, -5, kToneBin, h2},
      {"near the third harmonic: the nearer marker (2) moves", h3, 3, kToneBin, h3},
      {"far from every bin: the nearest bin, by the nearer marker (1)", 3, 10, 3, h3},
  };
  for (const Case& c : cases) {
    QTest::mouseClick(&view_, Qt::LeftButton, {}, Beside(c.bin, c.dx));
    EXPECT_EQ(view_.MarkerBin(0), c.first) << c.name;
    EXPECT_EQ(view_.MarkerBin(1), c.second) << c.name;
  }
}

TEST_F(AnalysisMarkerTest, AMarkerIsDraggedFromPeakToPeak) {
  QTest::mouseClick(&view_, Qt::LeftButton, {}, Beside(kToneBin, 0));
  ASSERT_EQ(view_.MarkerBin(0), kToneBin);
  QTest::mousePress(&view_, Qt::LeftButton, {}, Beside(kToneBin, 3));
  QTest::mouseMove(&view_, Beside(2 * kToneBin, -4));
  QMouseEvent move(QEvent::MouseMove, QPointF(Beside(2 * kToneBin, -4)),
                   view_.mapToGlobal(QPointF(Beside(2 * kToneBin, -4))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view_, &move);
  EXPECT_EQ(view_.MarkerBin(0), 2 * kToneBin);
  QTest::mouseRelease(&view_, Qt::LeftButton, {}, Beside(2 * kToneBin, -4));
  EXPECT_EQ(view_.MarkerBin(1), -1);  // a drag places no second marker
}

TEST_F(AnalysisMarkerTest, TheReadoutsGiveEachMarkerAndTheirDifference) {
  struct Case {
    int first, second;
    QStringList texts;
  };
  const Case cases[] = {
      {kToneBin, -1, {"1  live  1031.25 Hz  0.00 dBFS"}},
      {kToneBin,
       2 * kToneBin,
       {"1  live  1031.25 Hz  0.00 dBFS", "2  live  2062.50 Hz  -62.00 dBFS",
        QString::fromUtf8("\u0394 +1031.25 Hz  -62.00 dB")}},
      {3 * kToneBin,
       kToneBin,
       {"1  live  3093.75 Hz  -68.00 dBFS", "2  live  1031.25 Hz  0.00 dBFS",
        QString::fromUtf8("\u0394 -2062.50 Hz  +68.00 dB")}},
  };
  for (const Case& c : cases) {
    view_.ClearMarkers();
    view_.PlaceMarker(0, view_.Axis().X(c.first * kBinHz));
    if (c.second >= 0) view_.PlaceMarker(1, view_.Axis().X(c.second * kBinHz));
    EXPECT_EQ(view_.MarkerTexts(), c.texts);
  }
}

// ---------------------------------------------------------------------------------------------
// The verdict.

TEST(AnalysisVerdictView, ShowsEachReadingAndADashForThoseWithoutMeaning) {
  analysis::VerdictView view;
  view.resize(900, 100);
  using V = analysis::VerdictView;
  EXPECT_EQ(view.Text(0, V::kFundamental), QString::fromUtf8("\u2014"));

  measure::Readings readings;
  readings.channels = {analysistest::KnownChannel(1000, -3.0103), measure::ChannelReadings{}};
  readings.channels[1].rmsDbfs = -70.25;
  readings.channels[1].humHz = 50;
  view.SetReadings(readings);
  ASSERT_EQ(view.Rows(), 2);
  const QStringList left = {"1000.00 Hz", "B5 +21",  "-3.01", "0.00",
                            "+0.001",     "0.00312", "-88.5", "95.3"};
  for (int c = 0; c < V::kColumns; ++c) {
    EXPECT_EQ(view.Text(0, static_cast<V::Column>(c)), left[c]) << c;
    EXPECT_EQ(view.Text(1, static_cast<V::Column>(c)),
              c == V::kRms ? QStringLiteral("-70.25") : QString::fromUtf8("\u2014"))
        << c;
  }
  EXPECT_EQ(view.HumText(), "HUM 50 Hz");
  EXPECT_FALSE(view.ClipLit());
}

// CLIP lights at the first clipped sample and stays lit through readings without any, until it
// is clicked; then only new clipping lights it again, also after the engine's counts restart.
TEST(AnalysisVerdictView, TheClipMarkStaysLitUntilClicked) {
  analysis::VerdictView view;
  view.resize(900, view.sizeHint().height());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  int cleared = 0;
  QObject::connect(&view, &analysis::VerdictView::clipCleared, [&] { ++cleared; });
  measure::Readings readings;
  readings.channels = {analysistest::KnownChannel(1000, -1)};
  const auto clipped = [&](std::uint64_t count) {
    readings.channels[0].clippedSamples = count;
    view.SetReadings(readings);
    return view.ClipLit();
  };
  EXPECT_FALSE(clipped(0));
  EXPECT_TRUE(clipped(3));
  EXPECT_TRUE(clipped(3));
  QPoint clip;  // find the mark: a lit pixel of its red
  const QImage picture = view.grab().toImage();
  const int row = picture.height() * 2 / 3;  // through the readings, under the captions
  for (int x = picture.width() - 1; x >= 0 && clip.isNull(); --x) {
    const QColor c = picture.pixel(x, row);
    if (c.red() > 200 && c.green() < 60) {
      clip = QPoint(static_cast<int>(x / picture.devicePixelRatio()),
                    static_cast<int>(row / picture.devicePixelRatio()));
    }
  }
  ASSERT_FALSE(clip.isNull()) << "no lit CLIP mark on the view";
  QTest::mouseClick(&view, Qt::LeftButton, {}, clip);
  EXPECT_FALSE(view.ClipLit());
  EXPECT_EQ(cleared, 1);
  EXPECT_FALSE(clipped(3));  // nothing new
  EXPECT_TRUE(clipped(4));
  view.ClearClip();
  EXPECT_FALSE(clipped(0));  // the engine's counts started again
  EXPECT_TRUE(clipped(1));
}

// ---------------------------------------------------------------------------------------------
// Every view of the registry.

// Fed a frame and nothing else, a view repaints itself: at a frame with readings (ten a
// second), with what the frames since brought; a frame without readings paints nothing.
TEST(AnalysisViewKinds, AFedViewRepaintsItselfAtTheFramesWithReadings) {
  for (const analysis::ViewKind& kind : analysis::ViewKinds()) {
    SCOPED_TRACE(kind.key);
    analysistest::FakeHost host;
    std::unique_ptr<analysis::View> view(kind.make(host, nullptr));
    view->resize(view->sizeHint().expandedTo(QSize(600, 200)));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->Feed(analysistest::KnownFrame(0.05));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();  // a first frame may lay out
    PaintRecorder paints;
    view->installEventFilter(&paints);
    view->Feed(analysistest::KnownFrame(0.10, false, -10));
    QApplication::processEvents();
    EXPECT_TRUE(paints.regions.empty()) << "a frame without readings painted";
    view->Feed(analysistest::KnownFrame(0.15, true, -10));
    QApplication::processEvents();
    EXPECT_FALSE(paints.regions.empty()) << "a frame with new readings did not paint";
  }
}

}  // namespace
