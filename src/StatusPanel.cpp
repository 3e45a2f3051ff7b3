#include "StatusPanel.h"

#include <QFontMetricsF>
#include <QPainter>

TStatusPanel::TStatusPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

void TStatusPanel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

// The frame, then the text: left, one line, centred in height, in the window's text colour, cut
// off at the frame's inside when it is too wide.
void TStatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  if (text_.isEmpty()) return;
  const QRectF inside = contentsRect();
  const QFontMetricsF metrics(font());
  const double baseline =
      inside.top() + (inside.height() - metrics.height()) / 2 + metrics.ascent();
  painter.setClipRect(inside);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(QPointF(inside.left() + kTextIndent, baseline), text_);
}
