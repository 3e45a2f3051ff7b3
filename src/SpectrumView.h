// The view of the spectrum chart. Everything in the chart but its one series (the gradient, the
// grid, the axes and their labels, the axis title) stays the same from block to block, so the
// view draws all of that once into a layer and, for each block, copies the layer and draws the
// series over it. The pixels are those of the chart drawn whole: the layer is drawn by the same
// code, at the same place in the window, and the series is drawn last either way.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QtCharts/QChartView>

class QGraphicsObject;

class TSpectrumView final : public QChartView {
 public:
  TSpectrumView(QChart* chart, QWidget* parent);

  // Whether paints go through the layer (the default) or draw the whole chart each time.
  void SetLayered(bool layered);
  bool Layered() const { return layered_; }
  // Whether the layer is drawn and fits the viewport where it stands: then paints use it.
  bool LayerReady() const { return LayerFits(); }
  // Forgets the layer; the next paint draws it anew. Whoever changes anything of the chart but
  // the series' points calls this once the chart is laid out again.
  void InvalidateLayer();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QGraphicsObject* SeriesItem();
  QPoint ViewportOffset() const;
  bool LayerFits() const;
  void ScheduleLayer();
  void DrawLayer(QGraphicsObject* series);

  bool layered_ = true;
  bool drawingLayer_ = false;
  bool layerScheduled_ = false;
  QPointer<QGraphicsObject> series_;
  // The layer is as large as the window down to the viewport's bottom right corner, and drawn
  // where the viewport stands in it: only those rows are ever written, and so resident.
  QImage layer_;
  QPoint layerOffset_;
  QSize layerSize_;
};
