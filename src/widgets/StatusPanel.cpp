#include "widgets/StatusPanel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

TStatusPanel::TStatusPanel(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setAttribute(Qt::WA_OpaquePaintEvent);  // Draw covers every pixel
}

void TStatusPanel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void TStatusPanel::resizeEvent(QResizeEvent* event) {
  frame_ = QImage();
  QFrame::resizeEvent(event);
}

void TStatusPanel::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
      layouts_.clear();
      frame_ = QImage();
      break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
      frame_ = QImage();
      break;
    default:
      break;
  }
  QFrame::changeEvent(event);
}

// The window's background, then the frame.
void TStatusPanel::DrawFrame(QPainter* painter) {
  painter->fillRect(rect(), palette().brush(QPalette::Window));
  drawFrame(painter);
}

// Where the text's top left corner goes: left, one line, centred in height.
QPointF TStatusPanel::TextOrigin() const {
  const QRectF inside = contentsRect();
  const QFontMetricsF metrics(font());
  return QPointF(inside.left() + kTextIndent,
                 inside.top() + (inside.height() - metrics.height()) / 2);
}

const QStaticText& TStatusPanel::Laid(const QString& text) {
  auto found = std::find_if(layouts_.begin(), layouts_.end(),
                            [&](const Layout& l) { return l.text == text; });
  if (found != layouts_.end()) return found->laid;
  if (layouts_.size() >= kLayouts) layouts_.erase(layouts_.begin());
  QStaticText laid(text);
  laid.setTextFormat(Qt::PlainText);
  laid.setPerformanceHint(QStaticText::AggressiveCaching);
  laid.prepare(QTransform(), font());
  layouts_.push_back({text, std::move(laid)});
  return layouts_.back().laid;
}

// The frame, then the text in the window's text colour, cut off at the frame's inside when it is
// too wide. The frame comes from its picture where the screen's scale is whole; where it is
// fractional the panel's place on the screen falls between device pixels, and it is drawn in
// place.
void TStatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double dpr = devicePixelRatioF();
  if (dpr != std::round(dpr)) {
    DrawFrame(&painter);
  } else {
    if (frame_.isNull() || frame_.devicePixelRatio() != dpr) {
      frame_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
      frame_.setDevicePixelRatio(dpr);
      QPainter onFrame(&frame_);
      DrawFrame(&onFrame);
    }
    painter.drawImage(QPointF(0, 0), frame_);
  }
  if (text_.isEmpty()) return;
  painter.setClipRect(contentsRect());
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  painter.drawStaticText(TextOrigin(), Laid(text_));
}
