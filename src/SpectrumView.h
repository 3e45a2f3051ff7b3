// The view of the spectrum chart. Everything in the chart but its one series (the gradient, the
// grid, the axes and their labels, the axis title) stays the same from block to block, so the
// view draws all of that once into a layer and, for each block, copies the layer and draws the
// series over it. The pixels are those of the chart drawn whole: the layer is drawn by the same
// code, at the same place in the window, and the series is drawn last either way.
//
// While the layer is in use the view also draws the series' line itself, from the series' points
// mapped as the chart maps them and with the same calls the chart's own item makes: that item
// would otherwise rebuild its path and the outline it uses for mouse hits with every block. The
// line goes into the layer, whose own pixels under it are kept and put back before the next line
// is drawn, and the viewport is repainted only where the old and the new line lie: a paint is
// plain copies of the layer's rows. The item is brought up to date whenever the chart is drawn
// whole.
#pragma once

#include <QImage>
#include <QLineF>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QSizeF>
#include <QTransform>
#include <QtCharts/QChartView>
#include <QtCharts/QXYSeries>
#include <vector>

class QGraphicsObject;
class QPen;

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
  // Replaces the points of `series`, the chart's line series, and has the viewport repainted
  // where the line was and where it is now.
  void ReplacePoints(QXYSeries* series, const QList<QPointF>& points);
  // Whether the line shown last was drawn by the view rather than by the chart's item.
  bool DrawsOwnLine() const { return staleSeries_ != nullptr; }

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
  bool DrawsLine(QXYSeries* series);
  bool MapToItem(QXYSeries* series);
  QTransform ItemToViewport(QGraphicsObject* item) const;
  QRectF LineClip(QGraphicsObject* item) const;
  QRegion ViewportArea(const QRectF& clip, const QTransform& toViewport) const;
  void RestoreUnderLine();
  void SaveUnderLine(const QRegion& area);
  void DrawLineIntoLayer(const QRectF& clip, const QTransform& toViewport, const QPen& pen);
  void BringItemUpToDate();

  bool layered_ = true;
  bool drawingLayer_ = false;
  bool layerScheduled_ = false;
  QPointer<QGraphicsObject> series_;
  // The series whose points the view draws itself; its item was last told of older ones.
  QPointer<QXYSeries> staleSeries_;
  QList<QPointF> line_;           // the series' points mapped into its item's coordinates
  std::vector<QLineF> segments_;  // the line's segments, as they are drawn
  QSizeF plotSize_;               // the plot area they were mapped into
  // The layer's own pixels where the view drew the line into it: the rectangles, in the layer's
  // coordinates, and their pixels, row after row.
  std::vector<QRect> underRects_;
  std::vector<QRgb> underPixels_;
  // The layer is as large as the window down to the viewport's bottom right corner, and drawn
  // where the viewport stands in it: only those rows are ever written, and so resident.
  QImage layer_;
  QPoint layerOffset_;
  QSize layerSize_;
};
