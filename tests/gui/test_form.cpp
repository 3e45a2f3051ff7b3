// The main window in-process, on the virtual sound device and a fake tick clock: start-up, blocks
// through the block handler (status texts, the trace's pixels, the engine's input, the chart's
// points), the freeze control, and closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/wave_audio.h"
#include "event_loop.h"
#include "form/UnitMain.h"
#include "form/additions/ShownBlock.h"
#include "platform/TickCount.h"
#include "virtual_backend.h"
#include "widgets/StatusPanel.h"
#include "window_fixture.h"

namespace {

using windowtest::Block;
using windowtest::Bytes;
using windowtest::Differences;
using windowtest::SignExtended;

constexpr int kWidth = 540;   // the image's size in the window
constexpr int kHeight = 192;  //
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kBlack = qRgb(0, 0, 0);

// ---------------------------------------------------------------------------------------------
// The fake clock: returns the scripted readings one per call, then keeps the last one.

std::uint32_t g_tickNow = 0;
std::vector<std::uint32_t> g_tickScript;
std::size_t g_tickNext = 0;

std::uint32_t FakeTicks() {
  if (g_tickNext < g_tickScript.size()) g_tickNow = g_tickScript[g_tickNext++];
  return g_tickNow;
}

void SetTicks(std::uint32_t now) {
  g_tickScript.clear();
  g_tickNext = 0;
  g_tickNow = now;
}

void ScriptTicks(std::vector<std::uint32_t> readings) {
  g_tickScript = std::move(readings);
  g_tickNext = 0;
}

// ---------------------------------------------------------------------------------------------
// Blocks and pictures.

TBlock Constant(int value) {
  return Block([value](int) { return value; });
}

TBlock Spike(int at, int value) {
  return Block([at, value](int i) { return i == at ? value : 0; });
}

// The bitmap after a rectangle over all of it: black with a one-pixel green frame.
QImage Framed() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(kBlack);
  for (int x = 0; x < kWidth; ++x) {
    image.setPixel(x, 0, kGreen);
    image.setPixel(x, kHeight - 1, kGreen);
  }
  for (int y = 0; y < kHeight; ++y) {
    image.setPixel(0, y, kGreen);
    image.setPixel(kWidth - 1, y, kGreen);
  }
  return image;
}

// The green columns of one row, inside the frame (columns 1 .. W-2).
std::vector<int> GreenInside(const QImage& image, int row) {
  std::vector<int> columns;
  for (int x = 1; x < image.width() - 1; ++x) {
    if (image.pixel(x, row) == kGreen) columns.push_back(x);
  }
  return columns;
}

// Runs the window's handling of each capture notification from a filter on the window, so that
// `atReturn` sees the window exactly as the block handler leaves it.
class AtHandlerReturn final : public QObject {
 public:
  AtHandlerReturn(QWidget* window, std::function<void()> atReturn)
      : window_(window), atReturn_(std::move(atReturn)) {
    window_->installEventFilter(this);
  }
  ~AtHandlerReturn() override { window_->removeEventFilter(this); }
  int Handled() const { return handled_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The capture notification is the one event of the program's own type the window gets.
    if (watched != window_ || event->type() < QEvent::User || event->type() > QEvent::MaxUser) {
      return false;
    }
    static_cast<QObject*>(window_)->event(event);
    ++handled_;
    atReturn_();
    return true;
  }

 private:
  QWidget* window_;
  std::function<void()> atReturn_;
  int handled_ = 0;
};

// Counts the events of one type that reach a widget.
class EventCounter final : public QObject {
 public:
  EventCounter(QWidget* widget, QEvent::Type type) : widget_(widget), type_(type) {
    widget_->installEventFilter(this);
  }
  ~EventCounter() override { widget_->removeEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == type_) ++count_;
    return false;
  }

 private:
  QWidget* widget_;
  QEvent::Type type_;
  int count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The fixture: one window on a virtual device and the fake clock.

class FormTest : public windowtest::WindowOnVirtualDevice {
 protected:
  void SetUp() override {
    WindowOnVirtualDevice::SetUp();
    SetTicks(0);
    SetTickSource(&FakeTicks);
  }

  void TearDown() override {
    WindowOnVirtualDevice::TearDown();
    SetTickSource(nullptr);
  }

  // Creates the window; its constructor runs FormCreate, which starts capture. Until the window
  // is shown it has no frame, so its client area is the whole outer width of 540.
  TForm1& Start() {
    form_ = std::make_unique<TForm1>();
    form_->installEventFilter(&blocks_);
    Deliver();
    return *form_;
  }

  // Shows the window. The offscreen platform then puts a frame of a few pixels around it.
  void Show() {
    form_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    Deliver();
  }

  // The part `area` of the window as it is on the screen, and as the window draws it afresh.
  QImage OnScreen(const QRect& area) const {
    return form_->screen()
        ->grabWindow(form_->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32)
        .copy(area);
  }
  QImage Drawn(const QRect& area) const {
    return form_->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area);
  }

  void Press(Qt::MouseButton button) {
    QTest::mousePress(form_->Image1, button);
    QTest::mouseRelease(form_->Image1, button);
  }

  // The second press of a double click, alone: what the window system reports as a double click.
  void DoubleClick(Qt::MouseButton button) {
    const QPointF at = QRectF(form_->Image1->rect()).center();
    QMouseEvent event(QEvent::MouseButtonDblClick, at, form_->Image1->mapToGlobal(at), button,
                      button, Qt::NoModifier);
    QApplication::sendEvent(form_->Image1, &event);
  }

  std::array<QString, 4> Panels() const {
    std::array<QString, 4> texts;
    for (int i = 0; i < 4; ++i) texts[i] = form_->PanelText(i);
    return texts;
  }

  const QImage& Picture() const { return form_->Image1->Picture; }
  QList<QPointF> Points() const { return windowtest::Points(*form_->Series1); }
  std::vector<std::int32_t> Samples() const { return DFT->Samples; }
};

// ---------------------------------------------------------------------------------------------
// Start-up.

TEST_F(FormTest, StartsAsAFixedSizeWindowCalledVokamir) {
  TForm1& form = Start();
  EXPECT_EQ(form.windowTitle(), "Vokamir");
  EXPECT_EQ(form.size(), QSize(540, 517));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_EQ(form.maximumSize(), QSize(540, 517));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// Shown in a frame, the window keeps its outer width of 540; the client area gets the rest.
TEST_F(FormTest, ShownInAFrameTheOuterWidthStays540) {
  TForm1& form = Start();
  Show();
  const int frame = form.frameGeometry().width() - form.geometry().width();
  ASSERT_GT(frame, 0) << "the platform drew no frame: this test shows nothing";
  EXPECT_EQ(form.frameGeometry().width(), 540);
  EXPECT_EQ(form.size(), QSize(540 - frame, 517));
  EXPECT_EQ(form.minimumSize(), form.size());
  EXPECT_EQ(form.maximumSize(), form.size());
  EXPECT_EQ(form.windowTitle(), "Vokamir");
}

// The image on top, then the panel with the buttons, the chart and the status bar, all across
// the client width, before the window is shown and after; the bitmap follows the image.
TEST_F(FormTest, StartsWithTheComponentsStackedAndABlackBitmapOfTheImagesSize) {
  TForm1& form = Start();
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "not shown yet");
    if (shown) Show();
    const int w = form.width();
    EXPECT_EQ(w, shown ? 540 - (form.frameGeometry().width() - form.geometry().width()) : 540);
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, w, 192));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 192, w, 56));
    EXPECT_EQ(form.ChartSpectr->geometry(), QRect(0, 248, w, 247));
    EXPECT_EQ(form.StatusBar1->geometry(), QRect(0, 495, w, 22));

    EXPECT_EQ(Picture().size(), form.Image1->size());
    QImage black(form.Image1->size(), QImage::Format_RGB32);
    black.fill(kBlack);
    EXPECT_EQ(Differences(Picture(), black), "");
  }
}

TEST_F(FormTest, StartsWithTheTwoToneButtonsOnThePanel) {
  TForm1& form = Start();
  EXPECT_EQ(form.Button2->parentWidget(), form.Panel1);
  EXPECT_EQ(form.Button2->text(), "MakeSoundOld");
  EXPECT_EQ(form.Button2->geometry(), QRect(8, 16, 89, 25));
  EXPECT_EQ(form.Button1->parentWidget(), form.Panel1);
  EXPECT_EQ(form.Button1->text(), "MakeSoundNew");
  EXPECT_EQ(form.Button1->geometry(), QRect(104, 16, 97, 25));
}

TEST_F(FormTest, StartsWithFourEmptyStatusPanelsAndNoSizeGrip) {
  TForm1& form = Start();
  Show();  // the status bar lays its panels out when it is shown
  EXPECT_FALSE(form.StatusBar1->isSizeGripEnabled());
  const int widths[4] = {100, 50, 50, 50};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "panel " << i);
    EXPECT_EQ(form.StatusPanels[i]->parentWidget(), form.StatusBar1);
    EXPECT_TRUE(form.StatusPanels[i]->isVisible());
    EXPECT_EQ(form.StatusPanels[i]->width(), widths[i]);
    EXPECT_EQ(form.PanelText(i), "");
    if (i > 0) {
      EXPECT_GT(form.StatusPanels[i]->x(), form.StatusPanels[i - 1]->x());
    }
  }
}

TEST_F(FormTest, StartsWithAFlatSpectrumOverAllBinsLabelledInHertz) {
  Start();
  const QList<QPointF> points = Points();
  ASSERT_EQ(points.size(), 256);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(points[i], QPointF(i, 0)) << "point " << i;
    EXPECT_EQ(FreqLabels[i], QString::number(20 * i)) << "label " << i;
  }
  EXPECT_EQ(FreqLabels[50], "1000");
  EXPECT_EQ(FreqLabels[255], "5100");
}

// At the window's width the bottom axis labels every 11th bin from 0 and the last one, 5100 Hz,
// the label of bin 253 giving way to it; no two labels come closer than a line's height and a
// tenth. The left axis labels every 100 from 0 to 500.
TEST_F(FormTest, TheChartsLabelsAtTheWindowsWidth) {
  TForm1& form = Start();
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown in a frame" : "not shown yet");
    if (shown) Show();
    const TChart::Layout layout = form.ChartSpectr->Arranged();
    const double lineHeight = QFontMetricsF(form.ChartSpectr->LabelFont).height();
    const std::vector<int> bins = TChart::PointLabels(256, layout.plot.width(), lineHeight, 10);
    std::vector<int> expected;
    for (int i = 0; i <= 242; i += 11) expected.push_back(i);
    expected.push_back(255);
    EXPECT_EQ(bins, expected) << "plot " << layout.plot.width() << " wide, labels " << lineHeight
                              << " high";
    const double perBin = layout.plot.width() / 255;
    for (std::size_t k = 1; k < bins.size(); ++k) {
      EXPECT_GE((bins[k] - bins[k - 1]) * perBin, lineHeight * 1.1) << "bin " << bins[k];
    }
    EXPECT_THAT(TChart::ValueLabels(-10, 500, layout.plot.height(), lineHeight, 10),
                testing::ElementsAre(0, 100, 200, 300, 400, 500));
    EXPECT_THAT(
        TChart::ValueLabels(
            0, 255, layout.plot.width(),
            QFontMetricsF(form.ChartSpectr->LabelFont).horizontalAdvance(QStringLiteral("255")),
            20),
        testing::ElementsAre(0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250));
  }
}

TEST_F(FormTest, StartsCapturingWithOne2000ByteBufferOf16BitMonoAt20kHz) {
  Start();
  EXPECT_TRUE(CaptureRunning);
  EXPECT_FALSE(Frozen);
  EXPECT_EQ(WaveFormat, (WAVEFORMATEX{1, 1, 20000, 40000, 2, 16, 0}));
  EXPECT_EQ(WaveInHeader.dwBufferLength, 2000u);
  ASSERT_NE(WaveInMemory, nullptr);
  EXPECT_EQ(WaveInHeader.lpData, WaveInMemory.get());
  EXPECT_EQ(WaveInHeader.dwFlags & (WHDR_PREPARED | WHDR_INQUEUE), WHDR_PREPARED | WHDR_INQUEUE);
  EXPECT_THAT(backend_->CaptureFormats(), testing::ElementsAre(audio::StreamFormat{20000, 1, 16}));
}

// ---------------------------------------------------------------------------------------------
// The block handler: status texts.

TEST_F(FormTest, PanelZeroShowsTheDistanceToThePreviousBlockIn16Bits) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> arrivals;  // the clock at each block; the first against 0
    const char* period;
  };
  const Case cases[] = {
      {"the first block, against 0", {70000}, "Period: 4464"},
      {"the first block, a reading of -16", {0xFFFFFFF0u}, "Period: 16"},
      {"the first block, a reading of -2^31", {0x80000000u}, "Period: 0"},
      {"the first block, the distance and not the reading", {0x80010005u}, "Period: 65531"},
      {"an ordinary period", {1000, 1063}, "Period: 63"},
      {"65599 ms shown modulo 65536", {1000, 1000 + 65536 + 63}, "Period: 63"},
      {"across the wrap of the clock", {0xFFFFFFE0u, 0x10u}, "Period: 48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    for (std::uint32_t now : c.arrivals) {
      SetTicks(now);
      PushBlock(Constant(0));
    }
    EXPECT_EQ(Panels(), (std::array<QString, 4>{c.period, "0", "0", ""}));
    form_.reset();
  }
}

// The clock's readings in the handler: the block's arrival, then start and end of drawing, then
// start and end of analysis.
TEST_F(FormTest, PanelsOneAndTwoShowTheStageTimesAcrossTheWrapOfTheClock) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> readings;
    std::array<QString, 4> panels;
  };
  const Case cases[] = {
      {"drawing across the wrap", {10, 0xFFFFFFFEu, 3, 3, 3}, {"Period: 10", "5", "0", ""}},
      {"analysis across the wrap", {10, 7, 7, 0xFFFFFFFFu, 0}, {"Period: 10", "0", "1", ""}},
      {"every reading 3 ms on, from just before the wrap",
       {0xFFFFFFFAu, 0xFFFFFFFDu, 0, 3, 6},
       {"Period: 6", "3", "3", ""}},
      {"a stage of 70 s is not cut to 16 bits",
       {0, 1000, 71000, 71000, 71070},
       {"Period: 0", "70000", "70", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    ScriptTicks(c.readings);
    PushBlock(Constant(0));
    EXPECT_EQ(Panels(), c.panels);
    form_.reset();
  }
}

// A block repaints the panels whose text changed and no other, and no text change moves a panel
// or makes the status bar lay its panels out again.
TEST_F(FormTest, OnlyPanelsWhoseTextChangedAreRepaintedAndNothingIsLaidOutAgain) {
  TForm1& form = Start();
  Show();
  ScriptTicks({1000, 1000, 1003, 1003, 1019});
  PushBlock(Constant(0));
  ASSERT_EQ(Panels(), (std::array<QString, 4>{"Period: 1000", "3", "16", ""}));
  std::array<QRect, 4> geometry;
  for (int i = 0; i < 4; ++i) geometry[i] = form.StatusPanels[i]->geometry();

  struct Case {
    const char* name;
    std::vector<std::uint32_t> readings;  // arrival, drawing start and end, analysis start and end
    std::array<QString, 4> panels;
  };
  const Case cases[] = {
      {"a new period only", {1050, 1050, 1053, 1053, 1069}, {"Period: 50", "3", "16", ""}},
      {"nothing new", {1100, 1100, 1103, 1103, 1119}, {"Period: 50", "3", "16", ""}},
      {"a longer drawing time", {1150, 1150, 1162, 1162, 1178}, {"Period: 50", "12", "16", ""}},
      {"everything new", {1251, 1251, 1251, 1251, 1251}, {"Period: 101", "0", "0", ""}},
  };
  std::array<QString, 4> previous = Panels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<EventCounter>> paints;
    for (TStatusPanel* panel : form.StatusPanels) {
      paints.push_back(std::make_unique<EventCounter>(panel, QEvent::Paint));
    }
    EventCounter layouts(form.StatusBar1, QEvent::LayoutRequest);
    ScriptTicks(c.readings);
    PushBlock(Constant(0));
    ASSERT_EQ(Panels(), c.panels);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(paints[i]->Count() > 0, c.panels[i] != previous[i]) << "panel " << i;
      EXPECT_EQ(form.StatusPanels[i]->geometry(), geometry[i]) << "panel " << i;
    }
    EXPECT_EQ(layouts.Count(), 0);
    previous = c.panels;
  }
}

// The image is painted once for each block drawn and not at all for a frozen one: the previous
// trace, already on the screen, is not painted again.
TEST_F(FormTest, EachBlockDrawnPaintsTheImageOnceAndAFrozenOneNotAtAll) {
  TForm1& form = Start();
  Show();
  PushBlock(Constant(1000));
  struct Case {
    const char* name;
    bool frozen;
    int paints;
  };
  const Case cases[] = {{"live", false, 1}, {"live again", false, 1}, {"frozen", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Press(c.frozen ? Qt::LeftButton : Qt::RightButton);
    Deliver();
    EventCounter paints(form.Image1, QEvent::Paint);
    PushBlock(Constant(c.frozen ? -3000 : 3000));
    EXPECT_EQ(paints.Count(), c.paints);
  }
}

// ---------------------------------------------------------------------------------------------
// The block handler: the trace.

TEST_F(FormTest, AConstantBlockDrawsOneRowAcrossTheFrame) {
  struct Case {
    int sample;
    int row;  // -1: off the bitmap
  };
  const Case cases[] = {
      {0, 96},       //
      {-170, 96},    // -0.996 truncates to 0
      {170, 96},     //
      {-171, 95},    // -1.002 truncates to -1
      {171, 97},     //
      {-16384, 0},   // on the top frame row: nothing on row 1
      {-16385, 0},   //
      {16383, 191},  // on the bottom frame row
      {-32768, -1},  // row -96: only the frame remains
      {32767, -1},   // row 287
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "all samples " << c.sample);
    PushBlock(Constant(c.sample));
    QImage expected = Framed();
    if (c.row >= 0) {
      for (int x = 0; x < kWidth; ++x) expected.setPixel(x, c.row, kGreen);
    }
    EXPECT_EQ(Differences(Picture(), expected), "");
  }
}

// A spike at sample j of a silent block: the only green pixel of its row is column x(j).
TEST_F(FormTest, ASpikeIsDrawnInTheColumnOfItsSample) {
  struct Case {
    int j;
    int column;
  };
  const Case cases[] = {
      {125, 68},   // 540 * 125 / 1000 = 67.5: the even neighbour
      {375, 202},  // 202.5
      {625, 338},  // 337.5
      {875, 472},  // 472.5
      {500, 270},  //
      {1, 1},      // 0.54
      {3, 2},      // 1.62
      {997, 538},  // 538.38
  };
  Start();
  const int row = 96 + 48;  // the sample 8192
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spike at " << c.j);
    PushBlock(Spike(c.j, 8192));
    EXPECT_THAT(GreenInside(Picture(), row), testing::ElementsAre(c.column));
    EXPECT_THAT(GreenInside(Picture(), row + 1), testing::IsEmpty());
  }
}

// Spikes to -32768 and 32767 run out of the bitmap: the steep lines to them and back are drawn
// up to the frame, the frame stays, and the rest of the silent trace is unharmed.
TEST_F(FormTest, LinesOffTheBitmapAreCutOffAtItsEdge) {
  struct Case {
    int sample;
    int firstRow, lastRow;  // the rows the steep lines cross between row 96 and the frame
  };
  const Case cases[] = {{-32768, 1, 95}, {32767, 97, 190}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spike of " << c.sample << " at sample 500");
    PushBlock(Spike(500, c.sample));
    QImage picture = Picture().copy();
    // Samples 499, 500 and 501 lie on columns 269, 270 and 271.
    for (int y = c.firstRow; y <= c.lastRow; ++y) {
      EXPECT_THAT(GreenInside(picture, y),
                  testing::AllOf(testing::Not(testing::IsEmpty()),
                                 testing::Each(testing::AllOf(testing::Ge(269), testing::Le(271)))))
          << "row " << y;
    }
    // Everywhere else: the frame and the silent trace on row 96.
    QImage expected = Framed();
    for (int x = 0; x < kWidth; ++x) expected.setPixel(x, 96, kGreen);
    for (int y = std::min(c.firstRow, 96); y <= std::max(c.lastRow, 96); ++y) {
      for (int x = 269; x <= 271; ++x) {
        picture.setPixel(x, y, kBlack);
        expected.setPixel(x, y, kBlack);
      }
    }
    EXPECT_EQ(Differences(picture, expected), "");
  }
}

TEST_F(FormTest, TheTraceReachesTheScreen) {
  TForm1& form = Start();
  Show();
  PushBlock(Block([](int i) { return (i % 200) * 150 - 15000; }));  // a sawtooth over most rows
  EXPECT_THAT(GreenInside(Picture(), 50), testing::Not(testing::IsEmpty()));
  const QImage shown = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(Differences(shown, Picture()), "");
}

// ---------------------------------------------------------------------------------------------
// The block handler: the engine's input and the chart.

TEST_F(FormTest, TheBlockBecomesTheEnginesSamplesSignExtended) {
  Start();
  const TBlock block = Block([](int i) {
    if (i == 0) return -32768;
    if (i == 1) return 32767;
    if (i == 2) return -1;
    return (i * 7919) % 65536 - 32768;
  });
  PushBlock(block);
  EXPECT_EQ(Samples(), SignExtended(block));
}

TEST_F(FormTest, TheChartShowsTheMagnitudesOfTheBlock) {
  Start();
  PushBlock(Block([](int i) { return (i * 7919) % 30011 - 15000; }));
  const QList<QPointF> points = Points();
  ASSERT_EQ(points.size(), 256);
  int nonzero = 0;
  for (int j = 0; j < 256; ++j) {
    EXPECT_EQ(points[j], QPointF(j, DFT->Magnitudes[j])) << "bin " << j;
    nonzero += DFT->Magnitudes[j] != 0;
  }
  EXPECT_GT(nonzero, 100) << "the block was not analysed";
}

TEST_F(FormTest, ACosineOf1kHzPeaksAtBin50With500) {
  Start();
  PushBlock(Block([](int i) { return DFT->CosTable[i][50]; }));
  const QList<QPointF> points = Points();
  ASSERT_EQ(points.size(), 256);
  for (int j = 0; j < 256; ++j) {
    const int expected = j == 50 ? 500 : 0;
    EXPECT_EQ(DFT->Magnitudes[j], expected) << "bin " << j;
    EXPECT_EQ(points[j], QPointF(j, expected)) << "bin " << j;
  }
}

// When the block handler returns, the chart on the screen already shows the block's spectrum:
// it was painted inside the handler, with the new points.
TEST_F(FormTest, TheChartIsOnTheScreenWhenTheBlockHandlerReturns) {
  TForm1& form = Start();
  Show();
  PushBlock(Block([](int i) { return DFT->CosTable[i][50]; }));
  const QRect chartArea = form.ChartSpectr->geometry();
  const auto chartOnScreen = [&] {
    return form.screen()
        ->grabWindow(form.winId(), chartArea.x(), chartArea.y(), chartArea.width(),
                     chartArea.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  const QImage before = chartOnScreen();

  EventCounter paints(form.ChartSpectr, QEvent::Paint);
  int paintsAtReturn = -1;
  QImage shownAtReturn, drawnAtReturn;
  AtHandlerReturn handler(&form, [&] {
    paintsAtReturn = paints.Count();
    shownAtReturn = chartOnScreen();
    // The whole window drawn afresh: the gradient's pixels depend on where the chart stands.
    drawnAtReturn = form.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(chartArea);
  });
  ASSERT_EQ(backend_->PushCapture(Bytes(Block([](int i) { return DFT->SinTable[i][10]; }))), 1);
  DeliverUntil([&] { return handler.Handled() != 0; });
  ASSERT_EQ(handler.Handled(), 1) << "the block never reached the window";
  ASSERT_EQ(Points()[10], QPointF(10, 500));

  EXPECT_GE(paintsAtReturn, 1) << "the chart was not painted inside the handler";
  EXPECT_NE(Differences(drawnAtReturn, before), "") << "the new spectrum looks like the old one";
  EXPECT_EQ(Differences(shownAtReturn, drawnAtReturn), "");
}

// ---------------------------------------------------------------------------------------------
// The picture of the whole window.

// A block that reaches every part of the picture: a 1 kHz cosine far above the chart's top, a
// smaller 2340 Hz sine within it, a low hash of noise across all bins, and one sample that drives
// the trace off the bitmap.
TBlock PictureBlock() {
  return Block([](int i) {
    if (i == 500) return -32768;
    return 9 * DFT->CosTable[i][50] + 3 * DFT->SinTable[i][117] / 5 + (i * 7919) % 601 - 300;
  });
}

// The window after one such block, with scripted clock readings so that every status text is
// fixed, is compared pixel by pixel with the picture kept beside the tests. When they differ, the
// picture this run drew is written to the build tree.
TEST_F(FormTest, TheWindowAfterAKnownBlockLooksExactlyAsItsReferencePicture) {
  TForm1& form = Start();
  Show();
  // A block before it, with other texts, leaves nothing behind that the next one does not paint.
  ScriptTicks({1000, 1000, 1000, 1000, 1000});
  PushBlock(Block([](int i) { return 4 * DFT->SinTable[i][200] - 20000 * (i % 2); }));
  ScriptTicks({5063, 5065, 5068, 5070, 5086});
  PushBlock(PictureBlock());
  ASSERT_EQ(Panels(), (std::array<QString, 4>{"Period: 4063", "3", "16", ""}));

  const QString referencePath = QStringLiteral(GUI_TEST_DATA_DIR "/reference-window.png");
  const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(reference.isNull()) << "cannot read " << referencePath.toStdString();
  // The window drawn afresh, and what the blocks' own painting left on the screen.
  const QImage drawn = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage onScreen =
      form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  for (const auto& [what, shot] : {std::pair{"drawn", drawn}, std::pair{"on-screen", onScreen}}) {
    const std::string differences = Differences(shot, reference);
    if (differences.empty()) continue;
    const QString actualPath =
        QStringLiteral(GUI_TEST_OUTPUT_DIR "/reference-window.%1.png").arg(what);
    shot.save(actualPath);
    ADD_FAILURE() << what << ": " << differences << "\nthis picture: " << actualPath.toStdString();
  }
}

// The chart repainted block after block only where its old and new line lie, over the layer kept
// since it was first drawn, looks exactly as the chart drawn afresh, and as the chart drawn over
// a layer drawn anew, for spectra flat, clipped, sparse and dense, each following another.
TEST_F(FormTest, TheChartRepaintedWhereItsLinesLieLooksExactlyAsTheChartDrawnAfresh) {
  TForm1& form = Start();  // the engine's tables first: the blocks below use them
  struct Case {
    const char* name;
    TBlock block;
  };
  const Case cases[] = {
      {"silence", Constant(0)},
      {"a click: flat, above the silence", Block([](int i) { return i == 0 ? 32767 : 0; })},
      {"full scale", Block([](int i) { return i % 2 ? 32767 : -32768; })},
      {"a peak far above the top", Block([](int i) { return 30 * DFT->CosTable[i][50]; })},
      {"two peaks within the range",
       Block([](int i) { return DFT->SinTable[i][10] / 2 + 4 * DFT->CosTable[i][250] / 5; })},
      {"noise", Block([](int i) { return (i * 7919) % 20011 - 10005; })},
      {"the picture block", PictureBlock()},
  };
  Show();
  const QRect chartArea = form.ChartSpectr->geometry();
  const TBlock* before = &std::end(cases)[-1].block;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.ChartSpectr->SetKeepLayer(true);
    {
      EventCounter drawn(form.ChartSpectr, QEvent::Paint);
      Deliver();
      ASSERT_GE(drawn.Count(), 1) << "the chart's layer was not drawn anew";
    }
    // Over the line of another spectrum: what it leaves where the new line is not is repainted.
    PushBlock(*before);
    EventCounter paints(form.ChartSpectr, QEvent::Paint);
    PushBlock(c.block);
    before = &c.block;
    ASSERT_EQ(paints.Count(), 1);
    const QImage onScreen = OnScreen(chartArea), drawn = Drawn(chartArea);
    form.ChartSpectr->SetKeepLayer(false);
    Deliver();
    EXPECT_EQ(Differences(onScreen, drawn), "");
    EXPECT_EQ(Differences(onScreen, OnScreen(chartArea)), "");
  }
}

// A block that moves the line repaints the chart where the old and the new line lie, not all of
// it: the chart's corners, away from both, are not painted.
TEST_F(FormTest, ANewLineRepaintsTheChartOnlyWhereTheLinesLie) {
  TForm1& form = Start();
  Show();
  PushBlock(Constant(0));
  struct PaintedArea final : QObject {
    QRegion area;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) area += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } painted;
  form.ChartSpectr->installEventFilter(&painted);
  PushBlock(Block([](int i) { return DFT->CosTable[i][50]; }));
  form.ChartSpectr->removeEventFilter(&painted);
  const TChart::Layout layout = form.ChartSpectr->Arranged();
  ASSERT_FALSE(painted.area.isEmpty()) << "the chart was not repainted";
  EXPECT_TRUE(painted.area.contains(QPoint(layout.plot.center().x(), layout.plot.bottom() - 4)))
      << "the line at zero was not repainted";
  EXPECT_FALSE(painted.area.contains(QPoint(2, 2)));
  EXPECT_FALSE(painted.area.contains(QPoint(layout.plot.left() + 60, layout.plot.top() + 20)));
  EXPECT_LT(painted.area.boundingRect().height(), layout.plot.height() + 8);
}

// A panel repaints itself when its text changes: on the screen it looks as drawn afresh, its text
// lies inside its frame, and a text too wide for it stops at the frame.
TEST_F(FormTest, StatusPanelsShowTheirTextInsideTheirFrame) {
  TForm1& form = Start();
  Show();
  const QString texts[] = {"0",
                           "16",
                           "70000",
                           "Period: 50",
                           "Period: 4063",
                           "Period: 65531",
                           "0",
                           "Wide text that runs past the panel's edge",
                           ""};
  const QRect bar = form.StatusBar1->geometry();
  const QImage empty = OnScreen(bar);
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    for (TStatusPanel* p : form.StatusPanels) p->setText(text);
    Deliver();
    const QImage onScreen = OnScreen(bar);
    EXPECT_EQ(Differences(onScreen, Drawn(bar)), "");
    // Only inside the frames does the picture differ from the bar with empty panels.
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < bar.height(); ++y) {
      for (int x = 0; x < bar.width(); ++x) {
        if (onScreen.pixel(x, y) == empty.pixel(x, y)) continue;
        bool inAny = false;
        for (TStatusPanel* p : form.StatusPanels) {
          inAny |= p->contentsRect().translated(p->geometry().topLeft()).contains(x, y);
        }
        ++(inAny ? changedInside : changedOutside);
      }
    }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(changedInside > 0, !text.isEmpty());
  }
}

// ---------------------------------------------------------------------------------------------
// The freeze control.

// While frozen, blocks are timed and handed back but neither drawn nor analysed; a right press
// resumes with the next block.
TEST_F(FormTest, ALeftPressFreezesTraceSamplesAndChartUntilARightPress) {
  Start();
  SetTicks(1000);
  const TBlock before = Block([](int i) { return DFT->CosTable[i][50]; });
  PushBlock(before);
  const QImage picture = Picture().copy();
  const QList<QPointF> points = Points();
  ASSERT_EQ(points[50].y(), 500);

  Press(Qt::LeftButton);
  EXPECT_TRUE(Frozen);
  const std::uint32_t arrivals[] = {1040, 1100, 1170};
  for (std::uint32_t now : arrivals) {
    SCOPED_TRACE(testing::Message() << "block at " << now);
    SetTicks(now);
    PushBlock(Block([](int i) { return DFT->SinTable[i][10]; }));
    EXPECT_EQ(Differences(Picture(), picture), "");
    EXPECT_EQ(Samples(), SignExtended(before));
    EXPECT_EQ(Points(), points);
  }
  EXPECT_EQ(Panels(), (std::array<QString, 4>{"Period: 70", "0", "0", ""}));

  Press(Qt::RightButton);
  EXPECT_FALSE(Frozen);
  SetTicks(1250);
  const TBlock after = Block([](int i) { return DFT->SinTable[i][10]; });
  PushBlock(after);
  EXPECT_EQ(Samples(), SignExtended(after));
  EXPECT_EQ(Points()[10], QPointF(10, 500));
  EXPECT_EQ(Points()[50], QPointF(50, 0));
  EXPECT_NE(Differences(Picture(), picture), "");
  EXPECT_EQ(Panels()[0], "Period: 80");
}

// What another view subscribes to: one shown block per block handled, holding what the trace and
// the chart show, frozen or not, and one notice per change of the freeze, whichever way it is
// made (a press on the trace, the Freeze command).
TEST_F(FormTest, EachBlockIsHandedOutOnceAsShownAndEachFreezeChangeOnce) {
  TForm1& form = Start();
  std::vector<ShownBlock> handed;
  std::vector<bool> freezes;
  QObject::connect(form.ShownBlocks, &TShownBlocks::BlockShown,
                   [&](const ShownBlock& block) { handed.push_back(block); });
  QObject::connect(form.ShownBlocks, &TShownBlocks::FreezeChanged,
                   [&](bool frozen) { freezes.push_back(frozen); });
  const auto expectShown = [&](const ShownBlock& block, const TBlock& samples, bool frozen) {
    EXPECT_EQ(std::vector<std::int32_t>(block.Samples.begin(), block.Samples.end()),
              SignExtended(samples));
    const QList<QPointF> points = Points();
    ASSERT_EQ(points.size(), ShownBlock::kBins);
    for (int j = 0; j < ShownBlock::kBins; ++j) {
      EXPECT_EQ(QPointF(j, block.Magnitudes[j]), points[j]) << "bin " << j;
    }
    EXPECT_EQ(block.BinHertz(50), 1000);
    EXPECT_EQ(block.Frozen, frozen);
  };
  EXPECT_EQ(form.ShownBlocks->Last().Samples, (std::array<std::int32_t, 1000>{}));  // start-up

  const TBlock first = Block([](int i) { return DFT->CosTable[i][50]; });
  PushBlock(first);
  ASSERT_EQ(handed.size(), 1u);
  expectShown(handed[0], first, false);
  Press(Qt::LeftButton);
  PushBlock(Block([](int i) { return DFT->SinTable[i][10]; }));  // not shown: frozen
  ASSERT_EQ(handed.size(), 2u);
  expectShown(handed[1], first, true);
  Press(Qt::LeftButton);  // frozen already: no change
  form.ToggleFreeze();    // released
  const TBlock third = Block([](int i) { return DFT->SinTable[i][10]; });
  PushBlock(third);
  ASSERT_EQ(handed.size(), 3u);
  expectShown(handed[2], third, false);
  EXPECT_EQ(form.ShownBlocks->Last().Samples, handed[2].Samples);
  EXPECT_EQ(freezes, (std::vector<bool>{true, false}));
}

TEST_F(FormTest, OnlyLeftAndRightButtonsChangeTheFreezeAndADoubleClickActsAsAPress) {
  enum Kind { kPress, kDoubleClick };
  struct Case {
    const char* name;
    bool frozenBefore;
    Qt::MouseButton button;
    Kind kind;
    bool frozenAfter;
  };
  const Case cases[] = {
      {"left press, live", false, Qt::LeftButton, kPress, true},
      {"left press, frozen", true, Qt::LeftButton, kPress, true},
      {"right press, live", false, Qt::RightButton, kPress, false},
      {"right press, frozen", true, Qt::RightButton, kPress, false},
      {"middle press, live", false, Qt::MiddleButton, kPress, false},
      {"middle press, frozen", true, Qt::MiddleButton, kPress, true},
      {"left double click, live", false, Qt::LeftButton, kDoubleClick, true},
      {"right double click, frozen", true, Qt::RightButton, kDoubleClick, false},
      {"middle double click, live", false, Qt::MiddleButton, kDoubleClick, false},
      {"middle double click, frozen", true, Qt::MiddleButton, kDoubleClick, true},
  };
  Start();
  const TBlock first = Constant(-5000), second = Constant(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Press(Qt::RightButton);
    PushBlock(first);
    const QImage picture = Picture().copy();
    if (c.frozenBefore) Press(Qt::LeftButton);
    ASSERT_EQ(Frozen, c.frozenBefore);

    c.kind == kPress ? Press(c.button) : DoubleClick(c.button);
    EXPECT_EQ(Frozen, c.frozenAfter);
    PushBlock(second);
    EXPECT_EQ(Samples(), SignExtended(c.frozenAfter ? first : second));
    EXPECT_EQ(Differences(Picture(), picture) == "", c.frozenAfter);
  }
}

// ---------------------------------------------------------------------------------------------
// Closing.

TEST_F(FormTest, ClosingStopsCaptureAndIgnoresTheBlockTheResetHandsBack) {
  TForm1& form = Start();
  Show();
  SetTicks(1000);
  PushBlock(Constant(3000));
  const std::array<QString, 4> panels = Panels();
  const QImage picture = Picture().copy();
  const QList<QPointF> points = Points();
  ASSERT_EQ(panels[0], "Period: 1000");

  // Half of the next block is in the buffer when the window closes.
  SetTicks(1234);
  std::vector<std::uint8_t> half = Bytes(Constant(-3000));
  half.resize(1000);
  EXPECT_EQ(backend_->PushCapture(half), 1);
  Deliver();

  form.close();
  Deliver();
  EXPECT_FALSE(CaptureRunning);
  EXPECT_EQ(WaveInMemory, nullptr) << "the capture buffer was not released";
  EXPECT_EQ(TickPrev, 1234u) << "the handed-back block did not arrive";
  EXPECT_EQ(Panels(), panels);
  EXPECT_EQ(Samples(), SignExtended(Constant(3000)));
  EXPECT_EQ(Differences(Picture(), picture), "");
  EXPECT_EQ(Points(), points);
  EXPECT_EQ(WaveInHeader.dwFlags & WHDR_INQUEUE, 0u);
  EXPECT_EQ(backend_->PushCapture(Bytes(Constant(0))), 0) << "the device still records";
}

// A second close request, such as a second click on the close button before the window is
// gone, reaches the window as one more close event; it must not start capture again.
TEST_F(FormTest, ASecondCloseRequestDoesNotStartCaptureAgain) {
  TForm1& form = Start();
  Show();
  form.close();
  Deliver();
  QCloseEvent again;
  QApplication::sendEvent(&form, &again);
  Deliver();
  form.close();
  Deliver();
  EXPECT_FALSE(CaptureRunning);
  EXPECT_EQ(backend_->CaptureFormats().size(), 1u);
  EXPECT_EQ(backend_->PushCapture(Bytes(Constant(0))), 0);
}

// ---------------------------------------------------------------------------------------------
// No capture device.

TEST_F(FormTest, WithoutACaptureDeviceTheWindowStartsIdleAndCloses) {
  backend_->SetNoDevice(true);
  testing::internal::CaptureStderr();
  TForm1& form = Start();
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(printed.empty()) << "nothing said that the device could not be opened";
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_EQ(printed.back(), '\n') << printed;
  Show();

  EXPECT_EQ(Picture().size(), form.Image1->size());
  QImage black(form.Image1->size(), QImage::Format_RGB32);
  black.fill(kBlack);
  EXPECT_EQ(Differences(Picture(), black), "");
  const QList<QPointF> points = Points();
  ASSERT_EQ(points.size(), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(points[i], QPointF(i, 0)) << "point " << i;
  EXPECT_EQ(Panels(), (std::array<QString, 4>{"", "", "", ""}));
  EXPECT_EQ(backend_->PushCapture(Bytes(Constant(0))), 0);
  Deliver();
  EXPECT_EQ(Panels(), (std::array<QString, 4>{"", "", "", ""}));

  testing::internal::CaptureStderr();
  form.close();
  Deliver();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(CaptureRunning);
}

}  // namespace
