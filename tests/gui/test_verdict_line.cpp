// The verdict line's layout at every width from the analysis window's least to a large screen's,
// in mono and stereo, with its widest readings and both flags lit: every reading and caption
// within its column, no column over another or over the flags, each flag as wide as its text,
// and the columns that gave way read in the tooltip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>

#include "analysis/Look.h"
#include "analysis/VerdictView.h"
#include "analysis_fixture.h"

namespace {

using analysis::VerdictView;

// The widest text each reading can show.
measure::ChannelReadings Widest() {
  measure::ChannelReadings c = analysistest::KnownChannel(23999.99, -149.99);
  c.peakDbfs = -149.99;
  c.note = measure::Note{"A#10", -49.6};
  c.dcPercent = -99.999;
  c.thdPercent = 0.00001;
  c.thdnDb = -149.9;
  c.snrDb = -149.9;
  c.clippedSamples = 12;
  c.humHz = 60;
  return c;
}

TEST(VerdictLine, NothingOverlapsAndNothingIsCutAtAnyWidth) {
  for (const int rows : {1, 2}) {
    VerdictView view;
    measure::Readings readings;
    readings.channels.assign(static_cast<std::size_t>(rows), Widest());
    view.SetReadings(readings);
    ASSERT_TRUE(view.ClipLit());
    ASSERT_EQ(view.HumText(), "HUM 60 Hz");
    const int least = view.minimumSizeHint().width();
    EXPECT_LE(least, 700 - 2) << "the window's least width would be the verdict's";
    for (int width = least; width <= 1800; width += 7) {
      SCOPED_TRACE(testing::Message() << rows << " rows, " << width << " px");
      view.resize(width, view.minimumSizeHint().height());
      const QFontMetrics cell(view.CellFont());
      const QFontMetrics caption(analysis::CaptionFont());
      const QRect clip = view.ClipBox(), hum = view.HumBox();
      EXPECT_TRUE(view.rect().contains(clip));
      EXPECT_TRUE(view.rect().contains(hum));
      EXPECT_LT(clip.right(), hum.left());
      const QFontMetrics flag(view.FlagFont());
      EXPECT_LE(flag.horizontalAdvance("CLIP") + 4, clip.width());
      EXPECT_LE(flag.horizontalAdvance(view.HumText()) + 4, hum.width());
      int shown = 0;
      QRect previous;
      for (int c = 0; c < VerdictView::kColumns; ++c) {
        const auto column = static_cast<VerdictView::Column>(c);
        if (!view.ColumnShown(column)) {
          EXPECT_TRUE(view.CellBox(0, column).isEmpty());
          continue;
        }
        ++shown;
        for (int r = 0; r < rows; ++r) {
          const QRect box = view.CellBox(r, column);
          SCOPED_TRACE(view.Text(r, column).toStdString());
          EXPECT_TRUE(view.rect().contains(box));
          EXPECT_LE(cell.horizontalAdvance(view.Text(r, column)), box.width());
          EXPECT_LE(caption.horizontalAdvance(VerdictView::Caption(column)), box.width());
          EXPECT_LT(box.right(), clip.left());
          if (!previous.isNull() && r == 0) {
            EXPECT_LT(previous.right(), box.left());
          }
          if (r == 0) previous = box;
        }
      }
      // Every column from 1000 px on (the widths a window beside another has).
      EXPECT_EQ(shown, width >= 1000 ? VerdictView::kColumns : shown);
      EXPECT_GE(shown, VerdictView::kColumns - 3);
    }
  }
}

// A column that gave way is read in the tooltip, with its caption.
TEST(VerdictLine, TheColumnsThatGaveWayAreInTheTooltip) {
  VerdictView view;
  measure::Readings readings;
  readings.channels = {Widest(), Widest()};
  readings.channels[1].dcPercent = 0.0123;
  view.SetReadings(readings);
  view.resize(view.minimumSizeHint());
  view.show();
  ASSERT_FALSE(view.ColumnShown(VerdictView::kDc));
  QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), view.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&view, &help);
  const QString tip = QToolTip::text();
  EXPECT_TRUE(tip.contains("DC %: -99.999 L, +0.012 R")) << tip.toStdString();
  view.resize(1800, view.height());
  EXPECT_TRUE(view.ColumnShown(VerdictView::kDc));
}

}  // namespace
