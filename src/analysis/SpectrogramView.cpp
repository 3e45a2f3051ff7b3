#include "analysis/SpectrogramView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/Look.h"
#include "analysis/model/ColorMap.h"

namespace analysis {

namespace {

constexpr int kEdge = 2;  // above and below the strip

}  // namespace

SpectrogramView::SpectrogramView(QWidget* parent) : View(parent) {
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

QSize SpectrogramView::RingSize() const {
  const double dpr = devicePixelRatioF();
  const QRect strip = StripRect();
  return QSize(std::max(1, static_cast<int>(std::lround(strip.width() * dpr))),
               std::max(1, static_cast<int>(std::lround(strip.height() * dpr))));
}

double SpectrogramView::RowsPerFrame() const {
  return RingSize().height() * frameSeconds_ / historySeconds_;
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
  owed_ = 0;
  newestOpen_ = false;
  update(StripRect());
}

// The ring at the strip's size and scale. A ring of another size keeps its history, newest row
// first, stretched to the new one.
void SpectrogramView::FitRing() {
  const QSize size = RingSize();
  const double dpr = devicePixelRatioF();
  if (!ring_.isNull() && ring_.size() == size && ring_.devicePixelRatio() == dpr) return;
  QImage ring(size, QImage::Format_RGB32);
  if (ring_.isNull()) {
    ring.fill(kViewBackground);
  } else {
    QImage ordered(ring_.size(), QImage::Format_RGB32);
    const qsizetype line = ring_.bytesPerLine();
    for (int y = 0; y < ring_.height(); ++y) {
      std::memcpy(ordered.scanLine(y), ring_.constScanLine((head_ + y) % ring_.height()),
                  static_cast<std::size_t>(line));
    }
    ring = ordered.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  ring.setDevicePixelRatio(dpr);
  ring_ = std::move(ring);
  head_ = 0;
  newestOpen_ = false;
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

void SpectrogramView::SetHistory(double seconds, double frameSeconds) {
  if (!(seconds > 0) || !(frameSeconds > 0)) return;
  if (seconds == historySeconds_ && frameSeconds == frameSeconds_) return;
  if (seconds != historySeconds_) layer_ = QImage();  // other time labels
  historySeconds_ = seconds;
  frameSeconds_ = frameSeconds;
  Clear();
  update();
}

void SpectrogramView::Feed(const MeasuredFrame& frame) {
  SetHistory(historySeconds_, frame.frameSeconds);
  const int curves = std::min(static_cast<int>(frame.spectra.size()), SpectrumTraces::kCurves);
  const std::vector<int> shown = ShownCurves(channelView_, curves);
  if (!shown.empty()) {
    const measure::Spectrum& s = frame.spectra[static_cast<std::size_t>(shown.front())];
    AddRow(s.dbfs, s.binHz, false);
  }
  if (frame.hasReadings) Repaint();
}

void SpectrogramView::ColourRow(int row) {
  auto* pixels = reinterpret_cast<QRgb*>(ring_.scanLine(row));
  const auto& map = ColorMap();
  for (std::size_t c = 0; c < newest_.size(); ++c) {
    pixels[c] = map[static_cast<std::size_t>(ColorIndex(newest_[c], bottomDb_, topDb_))];
  }
}

void SpectrogramView::AddRow(std::span<const float> db, double binHz, bool repaint) {
  FitRing();
  const int bins = static_cast<int>(db.size());
  const FrequencyAxis axis = DeviceAxis();
  if (columns_.size() != static_cast<std::size_t>(ring_.width()) || !(columnsAxis_ == axis) ||
      columnsBinHz_ != binHz || columnsBins_ != bins) {
    columns_ = ColumnBins(axis, binHz, bins, ring_.width());
    columnsAxis_ = axis;
    columnsBinHz_ = binHz;
    columnsBins_ = bins;
    newestOpen_ = false;
  }
  if (columns_.empty()) return;
  // This frame's share of the history, in rows: the rows it earns, or none when it only adds to
  // the newest row (the first frame after a start always takes one).
  owed_ += RowsPerFrame();
  int rows = static_cast<int>(std::floor(owed_));
  if (rows == 0 && !newestOpen_) rows = 1;
  owed_ -= rows;
  rows = std::min(rows, ring_.height());
  newest_.resize(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const BinRange r = columns_[c];
    float loudest = db[static_cast<std::size_t>(r.first)];
    for (int k = r.first + 1; k <= r.last; ++k) {
      loudest = std::max(loudest, db[static_cast<std::size_t>(k)]);
    }
    newest_[c] = rows == 0 ? std::max(newest_[c], loudest) : loudest;
  }
  if (rows == 0) {
    ColourRow(head_);
  } else {
    head_ = (head_ + ring_.height() - 1) % ring_.height();
    ColourRow(head_);
    for (int i = 1; i < rows; ++i) {  // a frame longer than a row: the same row again
      const int previous = head_;
      head_ = (head_ + ring_.height() - 1) % ring_.height();
      std::memcpy(ring_.scanLine(head_), ring_.constScanLine(previous),
                  static_cast<std::size_t>(ring_.bytesPerLine()));
    }
  }
  newestOpen_ = true;
  if (rows > 0) {
    moved_ = true;
  } else {
    newestChanged_ = true;
  }
  if (repaint) Repaint();
}

// A new row moves everything down; frames that only added to the newest row changed that row.
void SpectrogramView::Repaint() {
  const QRect strip = StripRect();
  if (moved_) {
    update(strip);
  } else if (newestChanged_) {
    const int height = static_cast<int>(std::ceil(1 / devicePixelRatioF()));
    update(QRect(strip.left(), strip.top(), strip.width(), height));
  }
  moved_ = newestChanged_ = false;
}

void SpectrogramView::resizeEvent(QResizeEvent*) {
  layer_ = QImage();
  newestOpen_ = false;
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
  CopyLayer(painter, layer_, event->region() - StripRect());
  // The ring in two plain copies: rows head_.. at the top, then rows 0..head_-1 under them.
  const QRect strip = StripRect();
  painter.setClipRect(strip);
  const double rows = ring_.height();
  painter.drawImage(QPointF(strip.left(), strip.top() - head_ / dpr), ring_);
  if (head_ > 0)
    painter.drawImage(QPointF(strip.left(), strip.top() + (rows - head_) / dpr), ring_);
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
