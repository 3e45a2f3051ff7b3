// The spectrum chart: a widget of our own that draws one fast line series over fixed axes.
//
// What it shows, from the outside in: a vertical gradient over the whole widget, margins of 4 %
// of the width left and right and 2 % of the height at top and bottom, the bottom axis' title
// under everything, the axes' labels around the plotting area, the grids in it and the series'
// line on top, cut off at the plotting area.
//
// Drawn once, painted cheaply: everything but the line depends only on the widget's size, its
// screen's scale (device pixels per pixel), the axes' ranges and the labels, so it is drawn into
// a layer at the screen's resolution whenever one of those changes. A paint copies the layer
// where it is exposed and draws the line over it. When the series changes, only where the old
// line lay and where the new one lies is repainted.
//
// How labels are chosen:
// - A value axis (left, top) labels the multiples of a step within its range. The step is the
//   smallest of 1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, ... (1, 2.5 or 5 times a power of
//   ten, whole numbers only) that keeps neighbouring labels apart by at least the axis' label
//   separation: labels stand one step apart on the screen, and need their own extent along the
//   axis plus the separation in percent of it (10 % on the left axis, 20 % on the top one). The
//   extent is the line height for labels stacked vertically, the widest label's width for labels
//   side by side. Values print as "##0.##": at most two decimals, none when the value is whole.
// - The bottom axis shows the points' own labels, turned upright, so each takes the line height
//   along the axis. With points one bin apart, every k-th point is labelled from the first one
//   on, k the smallest count of bins that keeps labels the separation (10 %) apart. The last
//   point is labelled too where it fits; the regular label before it then gives way if the two
//   would come closer than that. Grid lines stand at the labelled points only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <span>
#include <vector>

#include "widgets/LineArea.h"

class TChart;

// The chart's one line series: points kept in ascending X, each with a Y value and a label.
// Changes repaint the chart where the line was and where it now lies; a run of changes (a Clear
// and 256 AddXY) is painted once, at the window's next paint.
class TFastLineSeries {
 public:
  struct Point {
    double x, y;
    QString label;
  };

  // Removes every point.
  void Clear();
  // Adds a point, keeping X ascending (a point goes after those with the same X); returns its
  // index.
  int AddXY(double x, double y, const QString& label);

  int Count() const { return static_cast<int>(points_.size()); }
  const Point& PointAt(int i) const { return points_[i]; }
  std::span<const Point> Data() const { return points_; }

  QColor Color = Qt::yellow;

 private:
  friend class TChart;
  explicit TFastLineSeries(TChart* chart) : chart_(chart) {}

  TChart* chart_;
  std::vector<Point> points_;
};

// One axis' look and range.
struct TChartAxis {
  bool Automatic = true;  // the range follows the series' X values
  double Minimum = 0, Maximum = 0;
  QColor LabelColor = QColor(0, 128, 0);
  int LabelSeparation = 10;  // in percent of a label's extent along the axis
  QColor GridColor;          // invalid: no grid
  Qt::PenStyle GridStyle = Qt::DotLine;
  QColor LineColor;  // invalid: no axis line
  bool Ticks = false;
  QString Title;
  QColor TitleColor = Qt::white;
};

class TChart final : public QWidget {
 public:
  explicit TChart(QWidget* parent);
  ~TChart() override;

  TFastLineSeries* Series() { return &series_; }

  TChartAxis LeftAxis;    // values, vertical; the series' Y
  TChartAxis BottomAxis;  // the points' own labels; the series' X
  TChartAxis TopAxis;     // values along the series' X
  QColor GradientTop = QColor(30, 62, 32), GradientBottom = Qt::black;
  QFont LabelFont, TitleFont;

  // After changing the axes, colours or fonts: the layer is drawn anew at the next paint.
  void Changed();

  // Whether the layer is kept from paint to paint (the default) or drawn anew for every one.
  void SetKeepLayer(bool keep);

  // The chart's geometry at its present size, in the widget's pixels.
  struct Layout {
    QRectF plot;            // the plotting area
    double leftLabelRight;  // where the left axis' labels end
    double topLabelBottom;  // where the top axis' labels end (the ticks run from here down)
    double bottomLabelTop;  // where the bottom axis' labels start
    QRectF title;           // the bottom axis' title
  };
  Layout Arranged() const;
  // The horizontal range the series' points map onto: the bottom axis' (and top axis') range.
  void XRange(double* minimum, double* maximum) const;

  // Which values carry a label on a value axis of range [minimum, maximum], `length` pixels long,
  // whose labels take `extent` pixels along it, `separation` percent apart.
  static std::vector<double> ValueLabels(double minimum, double maximum, double length,
                                         double extent, int separation);
  // Which of `count` points, one unit apart across `length` pixels, carry a label `extent`
  // pixels long along the axis, `separation` percent apart.
  static std::vector<int> PointLabels(int count, double length, double extent, int separation);
  // A value as "##0.##".
  static QString FormatValue(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class TFastLineSeries;
  void SeriesCleared();
  void PointAdded(int index);
  QPointF Map(const TFastLineSeries::Point& p) const;
  void RequestBuilt();
  QRectF LineClip() const;
  void DrawLayer();
  bool LayerMatches() const;

  TFastLineSeries series_;
  bool keepLayer_ = true;
  QImage layer_;
  // What the layer was drawn for: the X range, the labelled points and their texts.
  double layerMinX_ = 0, layerMaxX_ = 0;
  std::size_t layerCount_ = 0;
  std::vector<int> layerLabelled_;
  std::vector<QString> layerLabels_;
  mutable bool layoutValid_ = false;
  mutable Layout layout_;
  // Where the line as last painted lies, and where the line being built since lies so far.
  LineArea shown_{16};
  LineArea building_{16};
  bool changing_ = false;  // the series changed since the last paint
  int built_ = 0;          // points of the line being built
  int requested_ = 0;      // of those, how many a repaint has been asked for
  // What Map takes from the layout and the range (valid with the layout, while a layer is drawn).
  mutable bool mappingValid_ = false;
  mutable QRectF mapPlot_;
  mutable double mapMinX_ = 0, mapSpanX_ = 1;
};
