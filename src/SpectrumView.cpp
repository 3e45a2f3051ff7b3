#include "SpectrumView.h"

#include <QEvent>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QtCharts/QChart>

TSpectrumView::TSpectrumView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {}

void TSpectrumView::SetLayered(bool layered) {
  if (layered == layered_) return;
  layered_ = layered;
  InvalidateLayer();
  viewport()->update();
}

void TSpectrumView::InvalidateLayer() {
  layer_ = QImage();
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

void TSpectrumView::paintEvent(QPaintEvent* event) {
  // The layer holds device pixels one for one: on a scaled screen the chart is drawn whole.
  const bool usable = layered_ && !drawingLayer_ && devicePixelRatioF() == 1.0;
  QGraphicsObject* series = usable ? SeriesItem() : nullptr;
  if (!series || !series->isVisible() || !LayerFits()) {
    QChartView::paintEvent(event);
    if (series && series->isVisible()) ScheduleLayer();
    return;
  }

  QPainter painter(viewport());
  const QRect exposed = event->rect();
  painter.drawImage(exposed, layer_, exposed.translated(layerOffset_));
  // The series as the scene would draw it: with the view's render hints and the item's
  // transform into the viewport.
  painter.setRenderHints(painter.renderHints(), false);
  painter.setRenderHints(renderHints(), true);
  painter.setWorldTransform(series->sceneTransform() * viewportTransform());
  QStyleOptionGraphicsItem option;
  option.state = series->isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
  option.rect = series->boundingRect().toRect();
  option.exposedRect = series->boundingRect();
  series->paint(&painter, &option, viewport());
}
