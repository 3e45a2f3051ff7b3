// The numbers the window reads out: the bin under the pointer on the chart, the sample under it on
// the trace, the strongest bin in status panel 3 with "Show peak" on; and the views' accessible
// names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <cmath>
#include <string>

#include "core/BlockMath.h"
#include "form/additions/Readouts.h"
#include "widgets/StatusPanel.h"
#include "window_fixture.h"

namespace {

using windowtest::Block;
using windowtest::Cosine;
using windowtest::Rgb;

// A ramp: every sample a value of its own.
TBlock Ramp() {
  return Block([](int i) { return 30 * i - 15000; });
}

class ReadoutTest : public windowtest::WindowTest {
 protected:
  // The pixel column the chart's point for `bin` lies in.
  int ChartColumn(int bin) const {
    const QRectF plot = form_->ChartSpectr->Arranged().plot;
    double minimum = 0, maximum = 0;
    form_->ChartSpectr->XRange(&minimum, &maximum);
    return static_cast<int>(
        std::floor(plot.left() + (bin - minimum) * plot.width() / (maximum - minimum)));
  }
  QPoint OverBin(int bin) const {
    return QPoint(ChartColumn(bin),
                  static_cast<int>(form_->ChartSpectr->Arranged().plot.center().y()));
  }

  // What the chart's readout shows, empty when it is hidden.
  QString ChartReadout() const {
    const QLabel* label = form_->Readouts->ChartLabel;
    return label != nullptr && label->isVisible() ? label->text() : QString();
  }
  QString TraceReadout() const {
    const QLabel* label = form_->Readouts->TraceLabel;
    return label != nullptr && label->isVisible() ? label->text() : QString();
  }
};

TEST_F(ReadoutTest, OverTheChartTheBinUnderThePointerWithItsFrequencyAndMagnitude) {
  TForm1& form = Start();
  PushBlock(Cosine(50));  // 1000 Hz: 500 in bin 50, 0 elsewhere
  struct Case {
    int bin;
    const char* text;
  };
  const Case cases[] = {{0, "0 Hz: 0"},       {1, "20 Hz: 0"},    {49, "980 Hz: 0"},
                        {50, "1000 Hz: 500"}, {51, "1020 Hz: 0"}, {128, "2560 Hz: 0"},
                        {254, "5080 Hz: 0"},  {255, "5100 Hz: 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MoveTo(form.ChartSpectr, OverBin(c.bin));
    EXPECT_EQ(ChartReadout(), c.text);
    EXPECT_EQ(TraceReadout(), "");
    // Over the plotting area, clear of the pointer's column.
    const QRect label = form.Readouts->ChartLabel->geometry();
    EXPECT_TRUE(form.ChartSpectr->Arranged().plot.toRect().contains(label));
    EXPECT_FALSE(label.left() <= OverBin(c.bin).x() && OverBin(c.bin).x() <= label.right());
  }
  // Beside the plotting area: the margins and the left axis' labels show no bin.
  for (int x : {1, ChartColumn(0) - 2 * (ChartColumn(1) - ChartColumn(0)) - 1,
                form.ChartSpectr->width() - 2}) {
    SCOPED_TRACE(x);
    MoveTo(form.ChartSpectr, QPoint(x, OverBin(0).y()));
    EXPECT_EQ(ChartReadout(), "");
  }
}

// The sample under the pointer is the one drawn in the pointer's column, of those drawn there
// the one nearest to it.
TEST_F(ReadoutTest, OverTheTraceTheSampleInThePointersColumnWithItsTimeAndValue) {
  TForm1& form = Start();
  const TBlock ramp = Ramp();
  PushBlock(ramp);
  const int W = form.Image1->width();
  ASSERT_LT(W, BlockSamples);
  for (int x : {0, 1, 2, 100, W / 2, W - 2, W - 1}) {
    SCOPED_TRACE(x);
    int nearest = -1;
    for (int j = 0; j < BlockSamples; ++j) {
      if (blockmath::TraceX(W, j, BlockSamples) != x) continue;
      const double off = std::fabs(double(W) * j / BlockSamples - x);
      if (nearest < 0 || off < std::fabs(double(W) * nearest / BlockSamples - x)) nearest = j;
    }
    ASSERT_GE(nearest, 0) << "no sample in this column";
    MoveTo(form.Image1, QPoint(x, 40));
    EXPECT_EQ(TraceReadout(), QString::asprintf("%.2f ms: %d", nearest * 0.05, ramp[nearest]));
    EXPECT_EQ(ChartReadout(), "");
  }
  MoveTo(form.Image1, QPoint(0, 100));
  EXPECT_EQ(TraceReadout(), "0.00 ms: -15000");
  ASSERT_EQ(W % 2, 0);
  MoveTo(form.Image1, QPoint(W / 2, 100));  // the middle column: sample 500, 25 ms in
  EXPECT_EQ(TraceReadout(), "25.00 ms: 0");
}

// A readout on the screen follows the blocks as they are shown, and holds while frozen.
TEST_F(ReadoutTest, AReadoutFollowsTheShownBlockAndHoldsWhileFrozen) {
  TForm1& form = Start();
  PushBlock(Cosine(50));
  MoveTo(form.ChartSpectr, OverBin(50));
  EXPECT_EQ(ChartReadout(), "1000 Hz: 500");
  PushBlock(Cosine(10));
  EXPECT_EQ(ChartReadout(), "1000 Hz: 0");
  MoveTo(form.ChartSpectr, OverBin(10));
  EXPECT_EQ(ChartReadout(), "200 Hz: 500");

  MoveTo(form.Image1, QPoint(0, 50));
  EXPECT_EQ(ChartReadout(), "") << "the chart's readout stayed after the pointer left";
  const QString first = TraceReadout();
  PushBlock(Ramp());
  EXPECT_EQ(TraceReadout(), "0.00 ms: -15000");
  EXPECT_NE(TraceReadout(), first);
  const QString frozenAt10 = QStringLiteral("200 Hz: %1").arg(form.Series1->PointAt(10).y);
  Press(form.Image1, Qt::LeftButton, QPoint(0, 50));
  ASSERT_TRUE(Frozen);
  MoveTo(form.Image1, QPoint(0, 51));
  PushBlock(Cosine(50));
  EXPECT_EQ(TraceReadout(), "0.00 ms: -15000");
  MoveTo(form.ChartSpectr, OverBin(10));
  EXPECT_EQ(ChartReadout(), frozenAt10) << "not the frozen spectrum";
  EXPECT_NE(frozenAt10, "200 Hz: 0");
}

// A press hides the readout until the pointer moves again, a press at a place the pointer never
// moved to included (the window system reports a move there first): a click that freezes the
// trace leaves it as it was.
TEST_F(ReadoutTest, APressHidesTheReadoutUntilThePointerMovesAgain) {
  TForm1& form = Start();
  PushBlock(Ramp());
  MoveTo(form.Image1, QPoint(0, 40));
  ASSERT_EQ(TraceReadout(), "0.00 ms: -15000");
  Press(form.Image1, Qt::LeftButton, QPoint(0, 40));
  EXPECT_TRUE(Frozen);
  EXPECT_EQ(TraceReadout(), "");
  MoveTo(form.Image1, QPoint(1, 40));
  EXPECT_NE(TraceReadout(), "");

  MoveTo(form.Panel1, QPoint(300, 10));
  const QImage before = Rgb(form.grab().toImage());
  Press(form.Image1, Qt::RightButton, QPoint(200, 100));  // no move before it
  EXPECT_FALSE(Frozen);
  Press(form.Image1, Qt::LeftButton, QPoint(100, 60));
  EXPECT_TRUE(Frozen);
  EXPECT_EQ(TraceReadout(), "");
  MoveTo(form.Panel1, QPoint(300, 10));
  EXPECT_TRUE(Rgb(form.grab().toImage()) == before);
}

// With the pointer away from both views the window is exactly as it would be without readouts;
// while it hovers, only the label's pixels differ and the trace's bitmap is untouched.
TEST_F(ReadoutTest, AwayFromTheViewsTheWindowIsAsWithoutReadouts) {
  TForm1& form = Start();
  PushBlock(Cosine(50));
  MoveTo(form.Panel1, QPoint(300, 10));
  EXPECT_EQ(form.Readouts->TraceLabel, nullptr) << "made before the pointer came";
  EXPECT_EQ(form.Readouts->ChartLabel, nullptr);
  const QImage before = Rgb(form.grab().toImage());
  const QImage bitmap = form.Image1->Picture.copy();

  for (QWidget* view :
       {static_cast<QWidget*>(form.Image1), static_cast<QWidget*>(form.ChartSpectr)}) {
    SCOPED_TRACE(view == form.Image1 ? "trace" : "chart");
    MoveTo(view, view == form.Image1 ? QPoint(30, 30) : OverBin(20));
    QLabel* label = view == form.Image1 ? form.Readouts->TraceLabel : form.Readouts->ChartLabel;
    ASSERT_TRUE(label != nullptr && label->isVisible());
    const QImage hovered = Rgb(form.grab().toImage());
    const QRect labelArea(label->mapTo(&form, QPoint(0, 0)), label->size());
    int outside = 0;
    for (int y = 0; y < hovered.height(); ++y) {
      for (int x = 0; x < hovered.width(); ++x) {
        if (!labelArea.contains(x, y) && hovered.pixel(x, y) != before.pixel(x, y)) ++outside;
      }
    }
    EXPECT_EQ(outside, 0) << "pixels outside the label changed";
    EXPECT_TRUE(form.Image1->Picture == bitmap);

    MoveTo(form.Panel1, QPoint(300, 10));
    EXPECT_FALSE(label->isVisible());
    EXPECT_TRUE(Rgb(form.grab().toImage()) == before)
        << "the window changed after the pointer left";
  }
}

TEST_F(ReadoutTest, ShowPeakWritesTheStrongestBinIntoPanel3OnEveryBlockAndNothingWhenOff) {
  TForm1& form = Start();
  const QRect barArea = form.StatusBar1->geometry();
  const QImage barBefore = Rgb(form.grab(barArea).toImage());
  PushBlock(Cosine(50));
  EXPECT_EQ(form.PanelText(3), "") << "on by default";
  EXPECT_FALSE(form.ShowPeakAction->isChecked());

  form.ShowPeakAction->trigger();  // on: the shown spectrum's peak at once
  EXPECT_EQ(form.PanelText(3), "Peak 1000 Hz: 500");
  struct Step {
    const char* name;
    TBlock block;
    const char* text;
  };
  const Step steps[] = {
      {"200 Hz", Cosine(10), "Peak 200 Hz: 500"},
      {"silence: the first of equals", Block([](int) { return 0; }), "Peak 0 Hz: 0"},
      {"two tones, the louder one",
       Block([](int i) { return DFT->CosTable[i][30] / 2 + DFT->SinTable[i][200]; }),
       "Peak 4000 Hz: 500"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    PushBlock(step.block);
    EXPECT_EQ(form.PanelText(3), step.text);
    TStatusPanel* panel = form.StatusPanels[3];
    EXPECT_GE(
        panel->contentsRect().width(),
        QFontMetrics(panel->font()).horizontalAdvance(panel->text()) + TStatusPanel::kTextIndent)
        << "the text is cut off";
  }
  Press(form.Image1, Qt::LeftButton);
  PushBlock(Cosine(100));
  EXPECT_EQ(form.PanelText(3), "Peak 4000 Hz: 500") << "not the frozen spectrum's peak";
  Press(form.Image1, Qt::RightButton);

  form.ShowPeakAction->trigger();  // off
  EXPECT_EQ(form.PanelText(3), "");
  PushBlock(Cosine(50));
  EXPECT_EQ(form.PanelText(3), "");
  EXPECT_EQ(form.StatusPanels[3]->width(), 50);
  // Panel 0 to 2 show texts now; the panels themselves are where they were.
  for (int i = 0; i < 3; ++i) form.StatusPanels[i]->setText(QString());
  Deliver();
  EXPECT_TRUE(Rgb(form.grab(barArea).toImage()) == barBefore);
}

TEST_F(ReadoutTest, TheTraceAndTheChartCarryAccessibleNames) {
  TForm1& form = Start();
  for (auto [widget, name] : {std::pair<QWidget*, QString>{form.Image1, "Waveform"},
                              std::pair<QWidget*, QString>{form.ChartSpectr, "Spectrum"}}) {
    SCOPED_TRACE(name.toStdString());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), name);
    EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());
  }
}

}  // namespace
