#include "SpectrumView.h"

#include <QEvent>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionGraphicsItem>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <QtCharts/QXYSeries>
#include <algorithm>

#include "LineArea.h"

TSpectrumView::TSpectrumView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
  // Every paint covers what it exposes: the view fills it with its background brush before the
  // chart, and the layer covers it whole. The viewport's own fill would never be seen.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSpectrumView::SetLayered(bool layered) {
  if (layered == layered_) return;
  layered_ = layered;
  InvalidateLayer();
  viewport()->update();
}

void TSpectrumView::InvalidateLayer() {
  layer_ = QImage();
  underRects_.clear();
  underPixels_.clear();
}

void TSpectrumView::resizeEvent(QResizeEvent* event) {
  InvalidateLayer();
  QChartView::resizeEvent(event);
}

void TSpectrumView::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      InvalidateLayer();
      break;
    default:
      break;
  }
  QChartView::changeEvent(event);
}

// The graphics item that draws the chart's line series: the one the layer leaves out. Without
// one (a chart of another make), every paint draws the whole chart.
QGraphicsObject* TSpectrumView::SeriesItem() {
  if (series_ && series_->scene() == scene()) return series_;
  series_ = nullptr;
  if (!scene()) return nullptr;
  for (QGraphicsItem* item : scene()->items()) {
    QGraphicsObject* object = item->toGraphicsObject();
    if (object && qstrcmp(object->metaObject()->className(), "LineChartItem") == 0) {
      series_ = object;
      break;
    }
  }
  return series_;
}

// The chart without its series, drawn by the view's own paint, into an image at the place the
// viewport has in the window: the raster engine's gradients depend on the device position, so
// this gives the very pixels the window gets.
void TSpectrumView::DrawLayer(QGraphicsObject* series) {
  const QPoint offset = ViewportOffset();
  const QSize size = viewport()->size();
  InvalidateLayer();
  layer_ = QImage(offset.x() + size.width(), offset.y() + size.height(), QImage::Format_RGB32);
  layerOffset_ = offset;
  layerSize_ = size;
  drawingLayer_ = true;
  series->setVisible(false);
  viewport()->render(&layer_, offset);
  series->setVisible(true);
  drawingLayer_ = false;
}

// Draws the layer later, on its own turn of the event loop: a widget cannot be rendered from
// inside its own paint.
void TSpectrumView::ScheduleLayer() {
  if (layerScheduled_) return;
  layerScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        layerScheduled_ = false;
        QGraphicsObject* series = layered_ && devicePixelRatioF() == 1.0 ? SeriesItem() : nullptr;
        if (series && series->isVisible() && !LayerFits()) DrawLayer(series);
      },
      Qt::QueuedConnection);
}

QPoint TSpectrumView::ViewportOffset() const {
  return viewport()->mapTo(window(), QPoint());
}

bool TSpectrumView::LayerFits() const {
  return !layer_.isNull() && layerOffset_ == ViewportOffset() && layerSize_ == viewport()->size();
}

// Whether the view draws the line of `series` itself: the layer is in use, and the series is the
// chart's one series and a plain line, as the program sets it up (a solid pen, no points, labels,
// markers or selection, opaque, on value axes). Anything else is left to the chart's item.
bool TSpectrumView::DrawsLine(QXYSeries* series) {
  const bool usable = layered_ && !drawingLayer_ && devicePixelRatioF() == 1.0;
  QGraphicsObject* item = usable ? SeriesItem() : nullptr;
  if (!item || !item->isVisible() || !LayerFits() || !series || series->chart() != chart() ||
      chart()->series().size() != 1) {
    return false;
  }
  return chart()->chartType() == QChart::ChartTypeCartesian &&
         series->type() == QAbstractSeries::SeriesTypeLine &&
         series->pen().style() == Qt::SolidLine && !series->pointsVisible() &&
         !series->pointLabelsVisible() && series->lightMarker().isNull() &&
         !series->bestFitLineVisible() && series->selectedPoints().isEmpty() &&
         series->pointsConfiguration().isEmpty() && series->opacity() == 1.0 &&
         !series->useOpenGL();
}

// The series' points in its item's coordinates, as the chart maps them: the axes' ranges onto the
// plot area, the vertical one upwards. False when the series' axes do not give one range each way.
bool TSpectrumView::MapToItem(QXYSeries* series) {
  qreal minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool haveX = false, haveY = false;
  for (QAbstractAxis* axis : series->attachedAxes()) {
    const auto* values = qobject_cast<const QValueAxis*>(axis);
    if (values == nullptr) return false;
    const bool horizontal = axis->orientation() == Qt::Horizontal;
    qreal& low = horizontal ? minX : minY;
    qreal& high = horizontal ? maxX : maxY;
    bool& have = horizontal ? haveX : haveY;
    if (have && (low != values->min() || high != values->max())) return false;
    low = values->min();
    high = values->max();
    have = true;
  }
  if (!haveX || !haveY || maxX <= minX || maxY <= minY) return false;
  plotSize_ = chart()->plotArea().size();
  const qreal deltaX = plotSize_.width() / (maxX - minX);
  const qreal deltaY = plotSize_.height() / (maxY - minY);
  const QList<QPointF> points = series->points();
  line_.resize(points.size());
  for (qsizetype i = 0; i < points.size(); ++i) {
    line_[i] = QPointF((points[i].x() - minX) * deltaX,
                       (points[i].y() - minY) * -deltaY + plotSize_.height());
  }
  return true;
}

QTransform TSpectrumView::ItemToViewport(QGraphicsObject* item) const {
  return item->sceneTransform() * viewportTransform();
}

// Where the chart's item cuts a plain line off, in its coordinates: at the plot area, widened by
// up to half a pixel so that lines along its edges stay whole.
QRectF TSpectrumView::LineClip(QGraphicsObject* item) const {
  QRectF clip(QPointF(0, 0), plotSize_);
  const QPointF pos = item->pos();
  const qreal x1 = pos.x() - int(pos.x()), y1 = pos.y() - int(pos.y());
  const qreal x2 = (clip.width() + 0.5) - int(clip.width() + 0.5);
  const qreal y2 = (clip.height() + 0.5) - int(clip.height() + 0.5);
  clip.adjust(-x1, -y1, std::max(x1, x2), std::max(y1, y2));
  return clip;
}

// The viewport pixels the line, cut at `clip`, can touch: a rectangle for every few segments,
// widened for the pen.
QRegion TSpectrumView::ViewportArea(const QRectF& clip, const QTransform& toViewport) const {
  constexpr int kSegmentsPerRect = 16;
  LineArea area(kSegmentsPerRect);
  for (const QPointF& p : line_) area.Add(p);
  return area.Region(clip, toViewport, 2);
}

void TSpectrumView::ReplacePoints(QXYSeries* series, const QList<QPointF>& points) {
  if (!DrawsLine(series)) {
    RestoreUnderLine();
    staleSeries_ = nullptr;  // the item hears of these points and draws them
    series->replace(points);
    return;
  }
  {
    const QSignalBlocker quiet(series);
    series->replace(points);
  }
  staleSeries_ = series;
  if (!MapToItem(series)) {
    BringItemUpToDate();
    return;
  }
  // Where the last line lies is where the layer's pixels under it were kept; when none were,
  // the line shown was not drawn here, and the whole viewport is repainted.
  QRegion repaint;
  for (const QRect& r : underRects_) repaint += r.translated(-layerOffset_);
  if (repaint.isEmpty()) repaint = viewport()->rect();
  QGraphicsObject* item = SeriesItem();
  const QRectF clip = LineClip(item);
  const QTransform toViewport = ItemToViewport(item);
  const QRegion now = ViewportArea(clip, toViewport);
  RestoreUnderLine();
  SaveUnderLine(now);
  DrawLineIntoLayer(clip, toViewport, series->pen());
  viewport()->update(repaint | now);
}

// Tells the series' item of the points it has not heard of: it maps them and rebuilds its path.
void TSpectrumView::BringItemUpToDate() {
  RestoreUnderLine();
  if (QXYSeries* series = staleSeries_) {
    staleSeries_ = nullptr;
    emit series->pointsReplaced();
  }
}

// Puts the layer's own pixels back where the view drew the line into it.
void TSpectrumView::RestoreUnderLine() {
  const QRgb* from = underPixels_.data();
  for (const QRect& r : underRects_) {
    for (int y = r.top(); y <= r.bottom(); ++y, from += r.width()) {
      std::copy_n(from, r.width(), reinterpret_cast<QRgb*>(layer_.scanLine(y)) + r.left());
    }
  }
  underRects_.clear();
  underPixels_.clear();
}

// Keeps the layer's pixels within `area` (viewport coordinates), where the line is drawn next.
void TSpectrumView::SaveUnderLine(const QRegion& area) {
  for (const QRect& rect : area) {
    const QRect r = rect.translated(layerOffset_) & QRect(layerOffset_, layerSize_);
    if (r.isEmpty()) continue;
    underRects_.push_back(r);
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(layer_.constScanLine(y)) + r.left();
      underPixels_.insert(underPixels_.end(), row, row + r.width());
    }
  }
}

// The line into the layer, as the chart's item draws a plain line into the window: in the item's
// coordinates (`toViewport` maps them into the viewport), cut off as the item cuts it (`clip`),
// each segment a line of its own (handed over in one call: each is drawn alone).
void TSpectrumView::DrawLineIntoLayer(const QRectF& clip, const QTransform& toViewport,
                                      const QPen& pen) {
  QPainter painter(&layer_);
  painter.setRenderHints(painter.renderHints(), false);
  painter.setRenderHints(renderHints(), true);
  painter.setWorldTransform(toViewport *
                            QTransform::fromTranslate(layerOffset_.x(), layerOffset_.y()));
  painter.setPen(pen);
  painter.setClipRect(clip);
  segments_.clear();
  for (qsizetype i = 1; i < line_.size(); ++i) segments_.emplace_back(line_[i - 1], line_[i]);
  painter.drawLines(segments_.data(), static_cast<int>(segments_.size()));
}

void TSpectrumView::paintEvent(QPaintEvent* event) {
  // The layer holds device pixels one for one: on a scaled screen the chart is drawn whole.
  const bool usable = layered_ && !drawingLayer_ && devicePixelRatioF() == 1.0;
  QGraphicsObject* series = usable ? SeriesItem() : nullptr;
  if (!series || !series->isVisible() || !LayerFits()) {
    BringItemUpToDate();
    QChartView::paintEvent(event);
    if (series && series->isVisible()) ScheduleLayer();
    return;
  }

  QPainter painter(viewport());
  // A rectangle at a time, each the clip: a copy clipped to a rectangle is a plain copy of rows,
  // one clipped to many rectangles goes through the painter's span machinery.
  for (const QRect& exposed : event->region()) {
    painter.setClipRect(exposed);
    painter.drawImage(exposed, layer_, exposed.translated(layerOffset_));
  }
  if (staleSeries_) return;  // the line is in the layer

  // The series as the scene would draw it: with the view's render hints and the item's
  // transform into the viewport.
  painter.setClipping(false);
  painter.setRenderHints(painter.renderHints(), false);
  painter.setRenderHints(renderHints(), true);
  painter.setWorldTransform(ItemToViewport(series));
  QStyleOptionGraphicsItem option;
  option.state = series->isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
  option.rect = series->boundingRect().toRect();
  option.exposedRect = series->boundingRect();
  series->paint(&painter, &option, viewport());
}
