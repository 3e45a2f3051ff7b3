/*
 * Paints level bars, level grids and a history trace with a painter the caller owns; no state is
 * kept between calls. DrawHistoryGrid sets the axis font, hands the level lines to DrawLevelGrid,
 * then adds the minute lines and the frame. DrawHistoryLine needs the same plot, level axis and
 * span as the grid under it, or trace and labels disagree.
 */
#include "analysis/MeterDrawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "analysis/Look.h"

namespace analysis {

void DrawLevelBar(QPainter& painter, const QRect& box, double lowDb, double highDb,
                  std::optional<double> db, std::optional<double> held, const QColor& color,
                  bool vertical) {
  painter.fillRect(box, kGridMinor);
  // Maps a level to 0..1 of the bar; highDb must lie above lowDb. From -60 to 0 dB, -15 dB gives
  // 0.75, and minus infinity gives 0.
  const auto share = [&](double level) {
    return std::clamp((level - lowDb) / (highDb - lowDb), 0.0, 1.0);
  };
  if (db) {
    const double s = share(*db);
    // QRect::bottom() is the last pixel row, so + 1 gives the box's lower edge, from which a
    // vertical bar grows up.
    const QRectF filled = vertical ? QRectF(box.left(), box.bottom() + 1 - s * box.height(),
                                            box.width(), s * box.height())
                                   : QRectF(box.left(), box.top(), s * box.width(), box.height());
    painter.fillRect(filled, color);
  }
  if (held) {
    const double s = share(*held);
    painter.setPen(QPen(kMarker, 2));
    if (vertical) {
      const double y = box.bottom() + 1 - s * box.height();
      painter.drawLine(QPointF(box.left(), y), QPointF(box.right() + 1, y));
    } else {
      const double x = box.left() + s * box.width();
      painter.drawLine(QPointF(x, box.top()), QPointF(x, box.bottom() + 1));
    }
  }
}

// Uses the painter's current font, so the caller first sets the one that lineHeight was measured
// with.
void DrawLevelGrid(QPainter& painter, const QRect& plot, const LevelAxis& levels, double lineHeight,
                   double spacing, int gap) {
  for (const double db : LevelLabels(levels, lineHeight * spacing)) {
    const double y = std::floor(levels.Y(db));
    painter.setPen(QPen(kGridMinor, 1));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(kLabel);
    painter.drawText(QRectF(0, y - lineHeight / 2, plot.left() - gap, lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, ToQString(LevelLabel(db)));
  }
}

void DrawHistoryGrid(QPainter& painter, const QRect& plot, const LevelAxis& levels, double spanS) {
  painter.setFont(AxisFont());
  const QFontMetricsF metrics(AxisFont());
  DrawLevelGrid(painter, plot, levels, metrics.height(), 1.4, 4);
  const int minutes = static_cast<int>(std::floor(spanS / 60));
  for (int m = 0; m <= minutes; ++m) {
    const double x = std::floor(plot.right() - m * 60 / spanS * plot.width());
    painter.setPen(QPen(kGridMinor, 1));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    const QString text = m == 0 ? QStringLiteral("now") : QStringLiteral("-%1 min").arg(m);
    const double w = metrics.horizontalAdvance(text);
    painter.setPen(kLabel);
    // Centred under its line, but pushed inside: "now" would otherwise run half its width past the
    // plot's right.
    painter.drawText(QPointF(std::clamp(x - w / 2, 0.0, plot.right() - w + 1),
                             plot.bottom() + 3 + metrics.ascent()),
                     text);
  }
  painter.setPen(QPen(kGridMajor, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
}

void DrawHistoryLine(QPainter& painter, const QRect& plot, const LevelAxis& levels,
                     const History& history, double nowS, const QPen& pen) {
  painter.save();
  painter.setClipRect(plot);
  painter.setPen(pen);
  QPolygonF line;
  int column = 0;
  bool open = false;  // a column under way
  double low = 0, high = 0;
  const auto endColumn = [&] {
    if (!open) return;
    // Y grows downwards, so high is the smaller y: points at y 40, 55 and 30 in one column leave
    // 30 and then 55.
    line << QPointF(column + 0.5, high);
    if (low != high) line << QPointF(column + 0.5, low);
    open = false;
  };
  const auto endLine = [&] {
    endColumn();
    // A lone point between two gaps gets a second one half a pixel on, as a polyline of one point
    // draws nothing.
    if (line.size() == 1) line << line.front() + QPointF(0.5, 0);
    if (!line.isEmpty()) painter.drawPolyline(line);
    line.clear();
  };
  const double span = history.SpanS();
  for (const History::Point& p : history.Points()) {
    if (p.timeS < nowS - span) continue;
    if (!p.db) {
      endLine();
      continue;
    }
    const int x =
        static_cast<int>(std::floor(plot.right() - (nowS - p.timeS) / span * plot.width()));
    const double y = std::clamp(levels.Y(*p.db), static_cast<double>(plot.top()),
                                static_cast<double>(plot.bottom()));
    // Only the column under way is compared, so the points must come in time order.
    if (open && x == column) {
      low = std::max(low, y);
      high = std::min(high, y);
      continue;
    }
    endColumn();
    column = x;
    low = high = y;
    open = true;
  }
  endLine();
  painter.restore();
}

}  // namespace analysis
