#include "widgets/Chart.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kLabelGap = 4;  // between an axis' labels and the plotting area
constexpr double kTickLength = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The series.

void TFastLineSeries::Clear() {
  points_.clear();
  chart_->SeriesCleared();
}

int TFastLineSeries::AddXY(double x, double y, const QString& label) {
  auto at = points_.end();
  if (!points_.empty() && points_.back().x > x) {
    at = std::upper_bound(points_.begin(), points_.end(), x,
                          [](double value, const Point& p) { return value < p.x; });
  }
  const int index = static_cast<int>(at - points_.begin());
  points_.insert(at, Point{x, y, label});
  chart_->PointAdded(index);
  return index;
}

// ---------------------------------------------------------------------------------------------
// Label rules.

std::vector<double> TChart::ValueLabels(double minimum, double maximum, double length,
                                        double extent, int separation) {
  std::vector<double> values;
  if (!(maximum > minimum) || length <= 0) return values;
  const double needed = extent * (1 + separation / 100.0);  // pixels from label to label
  const double perUnit = length / (maximum - minimum);
  double step = 1;
  for (double decade = 1;; decade *= 10) {
    bool found = false;
    for (const double factor : {1.0, 2.5, 5.0}) {
      double candidate = decade * factor;
      if (candidate == 2.5) candidate = 2;  // whole numbers only
      if (candidate * perUnit >= needed) {
        step = candidate;
        found = true;
        break;
      }
    }
    if (found) break;
    if (decade > maximum - minimum) {  // not even one step fits: label the ends only
      step = decade * 10;
      break;
    }
  }
  for (double v = std::ceil(minimum / step) * step; v <= maximum; v += step) values.push_back(v);
  return values;
}

std::vector<int> TChart::PointLabels(int count, double length, double extent, int separation) {
  std::vector<int> labelled;
  if (count <= 0) return labelled;
  labelled.push_back(0);
  if (count == 1) return labelled;
  const double perPoint = length / (count - 1);
  const double needed = extent * (1 + separation / 100.0);
  const int step = std::max(1, static_cast<int>(std::ceil(needed / perPoint - 1e-9)));
  for (int i = step; i < count; i += step) labelled.push_back(i);
  const int last = count - 1;
  if (labelled.back() != last && last * perPoint >= needed) {
    if ((last - labelled.back()) * perPoint < needed) labelled.pop_back();
    labelled.push_back(last);
  }
  return labelled;
}

QString TChart::FormatValue(double value) {
  QString text = QString::number(std::round(value * 100) / 100, 'f', 2);
  while (text.endsWith(u'0')) text.chop(1);
  if (text.endsWith(u'.')) text.chop(1);
  if (text == QStringLiteral("-0")) text = QStringLiteral("0");
  return text;
}

// ---------------------------------------------------------------------------------------------
// The chart.

TChart::TChart(QWidget* parent) : QWidget(parent), series_(this) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the layer covers every pixel
}

TChart::~TChart() = default;

void TChart::Changed() {
  layoutValid_ = false;
  mappingValid_ = false;
  layer_ = QImage();
  update();
}

void TChart::SetKeepLayer(bool keep) {
  keepLayer_ = keep;
  Changed();
}

void TChart::resizeEvent(QResizeEvent*) {
  Changed();
}

void TChart::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) Changed();
  QWidget::changeEvent(event);
}

void TChart::XRange(double* minimum, double* maximum) const {
  if (!BottomAxis.Automatic) {
    *minimum = BottomAxis.Minimum;
    *maximum = BottomAxis.Maximum;
  } else if (series_.points_.empty()) {  // nothing to follow: the range stays as it was
    *minimum = layerMinX_;
    *maximum = layerMaxX_;
  } else {
    *minimum = series_.points_.front().x;
    *maximum = series_.points_.back().x;
  }
  if (!(*maximum > *minimum)) *maximum = *minimum + 1;
}

TChart::Layout TChart::Arranged() const {
  if (layoutValid_) return layout_;
  const double w = width(), h = height();
  const double marginX = std::round(w * 0.04), marginY = std::round(h * 0.02);
  const QFontMetricsF labels(LabelFont), title(TitleFont);
  Layout l;
  l.topLabelBottom = marginY + labels.height();
  const double top = l.topLabelBottom + (TopAxis.Ticks ? kTickLength : kLabelGap);
  double widestBottom = 0;
  for (const TFastLineSeries::Point& p : series_.points_) {
    widestBottom = std::max(widestBottom, labels.horizontalAdvance(p.label));
  }
  const double titleHeight = BottomAxis.Title.isEmpty() ? 0 : title.height();
  l.title = QRectF(0, h - marginY - titleHeight, w, titleHeight);
  const double bottom = l.title.top() - widestBottom - kLabelGap;
  l.bottomLabelTop = bottom + kLabelGap;
  double widestLeft = 0;
  for (double v : ValueLabels(LeftAxis.Minimum, LeftAxis.Maximum, bottom - top, labels.height(),
                              LeftAxis.LabelSeparation)) {
    widestLeft = std::max(widestLeft, labels.horizontalAdvance(FormatValue(v)));
  }
  l.leftLabelRight = marginX + widestLeft;
  const double left = l.leftLabelRight + kLabelGap;
  l.plot = QRectF(QPointF(left, top), QPointF(w - marginX, bottom));
  l.title.setLeft(l.plot.left());
  l.title.setRight(l.plot.right());
  layout_ = l;
  layoutValid_ = true;
  return l;
}

// Where a point lies in the widget: X across the plotting area's width over the range the line
// is drawn with, Y up its height over the left axis' range.
QPointF TChart::Map(const TFastLineSeries::Point& p) const {
  if (!mappingValid_ || !layoutValid_) {
    mapPlot_ = Arranged().plot;
    mapMinX_ = layerMinX_;
    double maxX = layerMaxX_;
    if (layer_.isNull()) XRange(&mapMinX_, &maxX);
    mapSpanX_ = maxX - mapMinX_;
    // While no layer is drawn the range follows the points: nothing is kept.
    mappingValid_ = !layer_.isNull();
  }
  const double spanY = LeftAxis.Maximum - LeftAxis.Minimum;
  return QPointF(mapPlot_.left() + (p.x - mapMinX_) * mapPlot_.width() / mapSpanX_,
                 mapPlot_.bottom() - (p.y - LeftAxis.Minimum) * mapPlot_.height() / spanY);
}

// The line is cut off at the plotting area; its right and bottom edges are inside it, as the
// pen covers the pixel below and right of a point.
QRectF TChart::LineClip() const {
  return Arranged().plot.adjusted(0, 0, 1, 1);
}

// The line being built is repainted where it lies once it reaches the end of the horizontal
// range, in one go; a line that stops short is repainted at the next paint's turn.
void TChart::RequestBuilt() {
  if (requested_ == built_) return;
  requested_ = built_;
  update(building_.Region(LineClip(), QTransform(), 2));
}

void TChart::SeriesCleared() {
  if (layer_.isNull()) {  // nothing drawn yet: the first paint draws all of it
    layoutValid_ = false;
    return;
  }
  if (!changing_) {
    changing_ = true;
    update(shown_.Region(LineClip(), QTransform(), 2));
  }
  building_.Clear();
  built_ = requested_ = 0;  // that line never reached the screen
}

void TChart::PointAdded(int index) {
  if (layer_.isNull()) {
    layoutValid_ = false;
    return;
  }
  const auto& points = series_.points_;
  if (!changing_ || index != static_cast<int>(points.size()) - 1) {
    // The first change since the last paint, or a point that went between others: the line is
    // repainted where it lay and where it lies now, all of it.
    if (!changing_) update(shown_.Region(LineClip(), QTransform(), 2));
    changing_ = true;
    building_.Clear();
    for (const auto& p : points) building_.Add(Map(p));
    built_ = static_cast<int>(points.size());
    requested_ = 0;
    RequestBuilt();
    return;
  }
  building_.Add(Map(points[index]));
  ++built_;
  if (points[index].x >= layerMaxX_) RequestBuilt();
}

bool TChart::LayerMatches() const {
  if (layer_.isNull() || layer_.devicePixelRatio() != devicePixelRatioF()) return false;
  if (layer_.size() != (QSizeF(size()) * devicePixelRatioF()).toSize()) return false;
  double minimum, maximum;
  XRange(&minimum, &maximum);
  if (minimum != layerMinX_ || maximum != layerMaxX_) return false;
  const auto& points = series_.points_;
  for (std::size_t k = 0; k < layerLabelled_.size(); ++k) {
    const auto i = static_cast<std::size_t>(layerLabelled_[k]);
    if (i >= points.size() || points[i].label != layerLabels_[k]) return false;
  }
  return points.size() == layerCount_;
}

void TChart::DrawLayer() {
  XRange(&layerMinX_, &layerMaxX_);
  layoutValid_ = false;
  mappingValid_ = false;
  const Layout l = Arranged();
  const double dpr = devicePixelRatioF();
  layer_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
  layer_.setDevicePixelRatio(dpr);
  QPainter painter(&layer_);

  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, GradientTop);
  gradient.setColorAt(1, GradientBottom);
  painter.fillRect(QRectF(0, 0, width(), height()), gradient);

  const QRectF plot = l.plot;
  const QFontMetricsF metrics(LabelFont);
  const double lineHeight = metrics.height();
  painter.setFont(LabelFont);
  const auto mapX = [&](double x) {
    return plot.left() + (x - layerMinX_) * plot.width() / (layerMaxX_ - layerMinX_);
  };
  const auto mapY = [&](double y) {
    return plot.bottom() -
           (y - LeftAxis.Minimum) * plot.height() / (LeftAxis.Maximum - LeftAxis.Minimum);
  };
  // Lines stand on whole pixels: a grid line is one pixel of the window, whatever the scale.
  const auto whole = [](double v) { return std::floor(v); };

  // The left axis: grid and labels at its values.
  for (double v : ValueLabels(LeftAxis.Minimum, LeftAxis.Maximum, plot.height(), lineHeight,
                              LeftAxis.LabelSeparation)) {
    const double y = whole(mapY(v));
    if (LeftAxis.GridColor.isValid()) {
      painter.setPen(QPen(LeftAxis.GridColor, 1, LeftAxis.GridStyle, Qt::FlatCap));
      painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter.setPen(LeftAxis.LabelColor);
    const QRectF box(0, y - lineHeight / 2, l.leftLabelRight, lineHeight);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, FormatValue(v));
  }

  // The bottom axis: the points' own labels, upright, with grid lines at them; the axis line.
  const auto& points = series_.points_;
  layerCount_ = points.size();
  layerLabelled_ = PointLabels(static_cast<int>(points.size()), plot.width(), lineHeight,
                               BottomAxis.LabelSeparation);
  layerLabels_.clear();
  for (int i : layerLabelled_) {
    const TFastLineSeries::Point& p = points[i];
    layerLabels_.push_back(p.label);
    const double x = whole(mapX(p.x));
    if (BottomAxis.GridColor.isValid()) {
      painter.setPen(QPen(BottomAxis.GridColor, 1, BottomAxis.GridStyle, Qt::FlatCap));
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.save();
    painter.translate(x + 0.5, l.bottomLabelTop);
    painter.rotate(-90);  // reading upwards, ending at the axis
    painter.setPen(BottomAxis.LabelColor);
    painter.drawText(
        QPointF(-metrics.horizontalAdvance(p.label), (metrics.ascent() - metrics.descent()) / 2),
        p.label);
    painter.restore();
  }
  if (BottomAxis.LineColor.isValid()) {
    painter.setPen(QPen(BottomAxis.LineColor, 1));
    const double y = whole(plot.bottom());
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }

  // The top axis: values along X, with ticks pointing out of the plotting area.
  const double widestTop = std::max(metrics.horizontalAdvance(FormatValue(layerMinX_)),
                                    metrics.horizontalAdvance(FormatValue(layerMaxX_)));
  for (double v :
       ValueLabels(layerMinX_, layerMaxX_, plot.width(), widestTop, TopAxis.LabelSeparation)) {
    const double x = whole(mapX(v));
    painter.setPen(TopAxis.LabelColor);
    if (TopAxis.Ticks) {
      painter.drawLine(QPointF(x, plot.top() - kTickLength), QPointF(x, plot.top() - 1));
    }
    const QString text = FormatValue(v);
    const double textWidth = metrics.horizontalAdvance(text);
    painter.drawText(QPointF(x + 0.5 - textWidth / 2, l.topLabelBottom - metrics.descent()), text);
  }

  if (!BottomAxis.Title.isEmpty()) {
    painter.setFont(TitleFont);
    painter.setPen(BottomAxis.TitleColor);
    painter.drawText(l.title, Qt::AlignHCenter | Qt::AlignVCenter, BottomAxis.Title);
  }
}

void TChart::paintEvent(QPaintEvent* event) {
  if (!keepLayer_ || !LayerMatches()) {
    const bool hadLayer = !layer_.isNull();
    DrawLayer();
    // The line maps anew: where it lay before may no longer be where this paint looks.
    if (hadLayer && event->region() != QRegion(rect())) update();
  }
  // A line that stopped short of the range's end: the rest of it is painted on the next turn.
  RequestBuilt();
  QPainter painter(this);
  // A rectangle at a time, each the clip: a copy clipped to a rectangle is a plain copy of rows.
  const double dpr = layer_.devicePixelRatio();
  for (const QRect& exposed : event->region()) {
    painter.setClipRect(exposed);
    painter.drawImage(QRectF(exposed), layer_,
                      QRectF(exposed.x() * dpr, exposed.y() * dpr, exposed.width() * dpr,
                             exposed.height() * dpr));
  }

  shown_.Clear();
  const auto& points = series_.points_;
  if (!points.empty()) {
    std::vector<QPointF> line;
    line.reserve(points.size());
    for (const auto& p : points) {
      line.push_back(Map(p));
      shown_.Add(line.back());
    }
    painter.setClipRect(LineClip());
    painter.setPen(QPen(series_.Color, 1));
    painter.drawPolyline(line.data(), static_cast<int>(line.size()));
  }
  changing_ = false;
}
