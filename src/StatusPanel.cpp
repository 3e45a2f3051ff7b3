#include "StatusPanel.h"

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
  pictures_.clear();
  QFrame::resizeEvent(event);
}

void TStatusPanel::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
      pictures_.clear();
      break;
    default:
      break;
  }
  QFrame::changeEvent(event);
}

// The window's background, the frame, then the text: left, one line, centred in height, in the
// window's text colour, cut off at the frame's inside when it is too wide.
void TStatusPanel::Draw(QPainter* painter) {
  painter->fillRect(rect(), palette().brush(QPalette::Window));
  drawFrame(painter);
  if (text_.isEmpty()) return;
  const QRectF inside = contentsRect();
  const QFontMetricsF metrics(font());
  const double baseline =
      inside.top() + (inside.height() - metrics.height()) / 2 + metrics.ascent();
  painter->setClipRect(inside);
  painter->setPen(palette().color(foregroundRole()));
  painter->drawText(QPointF(inside.left() + kTextIndent, baseline), text_);
}

// The panel with the present text, drawn at the screen's resolution; none where the screen's
// scale is fractional: there the panel's place on the screen falls between device pixels, and it
// is drawn in place.
const QImage* TStatusPanel::Picture() {
  const double dpr = devicePixelRatioF();
  if (dpr != std::round(dpr)) return nullptr;
  auto found = std::find_if(pictures_.begin(), pictures_.end(),
                            [&](const Shown& s) { return s.text == text_; });
  if (found != pictures_.end() && found->picture.devicePixelRatio() == dpr) {
    return &found->picture;
  }
  if (found != pictures_.end()) pictures_.erase(found);
  if (pictures_.size() >= kPictures) pictures_.erase(pictures_.begin());
  QImage picture((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
  picture.setDevicePixelRatio(dpr);
  {
    QPainter painter(&picture);
    painter.setFont(font());  // as a painter on the panel itself starts
    Draw(&painter);
  }
  pictures_.push_back({text_, std::move(picture)});
  return &pictures_.back().picture;
}

void TStatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (const QImage* picture = Picture()) {
    painter.drawImage(QPointF(0, 0), *picture);
  } else {
    Draw(&painter);
  }
}
