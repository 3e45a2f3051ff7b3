#include "StatusPanel.h"

#include <QEvent>
#include <QPainter>

namespace {
// Enough for every text the panels show in a run of ordinary periods and timings; a run with
// more starts afresh.
constexpr int kKeptTexts = 256;
}  // namespace

TStatusPanel::TStatusPanel(QWidget* parent) : QLabel(parent) {}

void TStatusPanel::SetCached(bool cached) {
  cached_ = cached;
  update();
}

void TStatusPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) texts_.clear();
  QLabel::changeEvent(event);
}

// The panel as the program sets it up: plain text on the left, no margin or indent, left to
// right, not selectable (which would make QLabel draw through a text control). Anything else is
// drawn by QLabel itself.
bool TStatusPanel::Plain() const {
  return textFormat() != Qt::RichText && !Qt::mightBeRichText(text()) && margin() == 0 &&
         indent() < 0 && alignment() == (Qt::AlignLeft | Qt::AlignVCenter) &&
         layoutDirection() == Qt::LeftToRight && text().isSimpleText() && frameWidth() > 0 &&
         !(textInteractionFlags() &
           (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable)) &&
         devicePixelRatio() == 1;
}

const QStaticText& TStatusPanel::Prepared(const QString& text) {
  auto kept = texts_.constFind(text);
  if (kept != texts_.constEnd()) return *kept;
  if (texts_.size() >= kKeptTexts) texts_.clear();
  QStaticText layout(text);
  layout.setTextFormat(Qt::PlainText);
  layout.setPerformanceHint(QStaticText::AggressiveCaching);
  layout.prepare(QTransform(), font());
  return *texts_.insert(text, layout);
}

void TStatusPanel::paintEvent(QPaintEvent* event) {
  if (!cached_ || text().isEmpty() || !Plain()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  // QLabel's text rectangle: the contents, indented by half an 'x' inside a frame; the line is
  // centred in it vertically.
  QRectF area = contentsRect();
  area.setLeft(area.left() + fontMetrics().horizontalAdvance(u'x') / 2);
  const QStaticText& layout = Prepared(text());
  const QPointF origin(area.left(), area.top() + (area.height() - layout.size().height()) / 2);
  // A text wider than its rectangle is cut at the rectangle's edge.
  if (!area.contains(QRectF(origin, layout.size()))) painter.setClipRect(area, Qt::IntersectClip);
  painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
  painter.drawStaticText(origin, layout);
}
