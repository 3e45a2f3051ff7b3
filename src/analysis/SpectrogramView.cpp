#include "analysis/SpectrogramView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "analysis/ColorMap.h"
#include "analysis/Look.h"

namespace analysis {

namespace {

constexpr int kMaxRows = 4000;
constexpr int kEdge = 2;  // above and below the strip

}  // namespace

SpectrogramView::SpectrogramView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setContextMenuPolicy(Qt::PreventContextMenu);  // the right press releases a freeze
  setAccessibleName(QStringLiteral("Spectrogram"));
  setAccessibleDescription(QStringLiteral(
      "Levels over frequency and time, the newest at the top; left click freezes, right click "
      "releases"));
}

QRect SpectrogramView::StripRect() const {
  const HorizontalMargins m = PlotMargins();
  return QRect(m.left, kEdge, std::max(2, width() - m.left - m.right),
               std::max(1, height() - 2 * kEdge));
}

int SpectrogramView::RingWidth() const {
  return std::max(1, static_cast<int>(std::lround(StripRect().width() * devicePixelRatioF())));
}

// The spectrum's axis in the ring's columns: its lowest frequency at column 0, its highest where
// the plot's last pixel starts.
FrequencyAxis SpectrogramView::DeviceAxis() const {
  const double dpr = devicePixelRatioF();
  return FrequencyAxis{lowHz_, highHz_, logarithmic_, 0, (StripRect().width() - 1) * dpr};
}

void SpectrogramView::Clear() {
  if (!ring_.isNull()) ring_.fill(kViewBackground);
  head_ = 0;
  update(StripRect());
}

void SpectrogramView::FitRing() {
  const int width = RingWidth();
  if (!ring_.isNull() && ring_.width() == width && ring_.height() == rows_) return;
  if (!ring_.isNull() && ring_.height() == rows_) {
    // Another width: the history is kept, stretched to it.
    ring_ = ring_.scaled(width, rows_, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return;
  }
  ring_ = QImage(width, rows_, QImage::Format_RGB32);
  ring_.fill(kViewBackground);
  head_ = 0;
}

void SpectrogramView::SetFrequencyRange(double lowHz, double highHz, bool logarithmic) {
  if (lowHz == lowHz_ && highHz == highHz_ && logarithmic == logarithmic_) return;
  lowHz_ = lowHz;
  highHz_ = highHz;
  logarithmic_ = logarithmic;
  Clear();
}

void SpectrogramView::SetLevelRange(double bottomDb, double topDb) {
  if (!(topDb > bottomDb) || (bottomDb == bottomDb_ && topDb == topDb_)) return;
  bottomDb_ = bottomDb;
  topDb_ = topDb;
  Clear();
}

void SpectrogramView::SetHistory(double seconds, double rowSeconds) {
  if (!(seconds > 0) || !(rowSeconds > 0)) return;
  const int rows = std::clamp(static_cast<int>(std::lround(seconds / rowSeconds)), 2, kMaxRows);
  const bool relabel = seconds != historySeconds_;
  historySeconds_ = seconds;
  if (relabel) layer_ = QImage();
  if (rows == rows_) {
    if (relabel) update();
    return;
  }
  rows_ = rows;
  ring_ = QImage();
  FitRing();
  update();
}

void SpectrogramView::AddRow(std::span<const float> db, double binHz) {
  FitRing();
  const int bins = static_cast<int>(db.size());
  const FrequencyAxis axis = DeviceAxis();
  if (columns_.size() != static_cast<std::size_t>(ring_.width()) || !(columnsAxis_ == axis) ||
      columnsBinHz_ != binHz || columnsBins_ != bins) {
    columns_ = ColumnBins(axis, binHz, bins, ring_.width());
    columnsAxis_ = axis;
    columnsBinHz_ = binHz;
    columnsBins_ = bins;
  }
  head_ = (head_ + rows_ - 1) % rows_;
  auto* row = reinterpret_cast<QRgb*>(ring_.scanLine(head_));
  const auto& map = ColorMap();
  if (columns_.empty()) {
    std::fill(row, row + ring_.width(), kViewBackground.rgb());
  } else {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const BinRange r = columns_[c];
      float loudest = db[static_cast<std::size_t>(r.first)];
      for (int k = r.first + 1; k <= r.last; ++k) {
        loudest = std::max(loudest, db[static_cast<std::size_t>(k)]);
      }
      row[c] = map[static_cast<std::size_t>(ColorIndex(loudest, bottomDb_, topDb_))];
    }
  }
  update(StripRect());
}

void SpectrogramView::resizeEvent(QResizeEvent*) {
  layer_ = QImage();
}

void SpectrogramView::DrawLayer() {
  const double dpr = devicePixelRatioF();
  layer_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
  layer_.setDevicePixelRatio(dpr);
  QPainter painter(&layer_);
  painter.fillRect(rect(), kViewBackground);
  const QRect strip = StripRect();
  painter.setPen(QPen(kGridMajor, 1));
  painter.drawRect(strip.adjusted(-1, -1, 0, 0));
  // The times: now at the top, the history's start at the bottom, its middle between where
  // there is room.
  const QFont font = AxisFont();
  painter.setFont(font);
  painter.setPen(kLabel);
  const QFontMetricsF metrics(font);
  const auto label = [&](double seconds, double y, Qt::Alignment vertical) {
    const QString text = seconds == 0 ? QStringLiteral("0 s")
                                      : QString::number(-seconds, 'g', 3) + QStringLiteral(" s");
    painter.drawText(QRectF(0, y - metrics.height() / 2, strip.left() - 6, metrics.height()),
                     Qt::AlignRight | vertical, text);
  };
  const double h = metrics.height();
  if (strip.height() < h) return;
  label(0, strip.top() + h / 2, Qt::AlignTop);
  if (strip.height() >= 2 * h) label(historySeconds_, strip.bottom() + 1 - h / 2, Qt::AlignBottom);
  if (strip.height() >= 4 * h) {
    label(historySeconds_ / 2, strip.top() + strip.height() / 2.0, Qt::AlignVCenter);
  }
}

void SpectrogramView::paintEvent(QPaintEvent* event) {
  const double dpr = devicePixelRatioF();
  if (layer_.isNull() || layer_.devicePixelRatio() != dpr ||
      layer_.size() != (QSizeF(size()) * dpr).toSize()) {
    DrawLayer();
  }
  FitRing();
  QPainter painter(this);
  for (const QRect& exposed : event->region()) {
    painter.drawImage(QRectF(exposed), layer_,
                      QRectF(exposed.x() * dpr, exposed.y() * dpr, exposed.width() * dpr,
                             exposed.height() * dpr));
  }
  // The ring in two copies: rows head_.. at the top, then rows 0..head_-1 under them.
  const QRect strip = StripRect();
  painter.setClipRect(strip);
  painter.translate(strip.left(), strip.top());
  painter.scale(static_cast<double>(strip.width()) / ring_.width(),
                static_cast<double>(strip.height()) / rows_);
  painter.drawImage(QPointF(0, -head_), ring_);
  if (head_ > 0) painter.drawImage(QPointF(0, rows_ - head_), ring_);
}

void SpectrogramView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit freezeRequested(true);
  } else if (event->button() == Qt::RightButton) {
    emit freezeRequested(false);
  } else {
    QWidget::mousePressEvent(event);
  }
}

}  // namespace analysis
