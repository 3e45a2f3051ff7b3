#include "analysis/VerdictView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "analysis/Look.h"
#include "analysis/model/VerdictText.h"

namespace analysis {

namespace {

constexpr int kLargestValue = 26;  // pixels: the readings' type where it fits
constexpr int kSmallestValue = 12;
constexpr int kGap = 14;  // between columns
constexpr int kPad = 6;   // around everything

const char* const kCaptions[VerdictView::kColumns] = {
    "Fundamental", "Note", "RMS dBFS", "Peak dBFS", "DC %", "THD %", "THD+N dB", "SNR dB"};
// The widest text each column can show, which sets its width.
const char* const kWidest[VerdictView::kColumns] = {"24000.00 Hz", "A#10 +50", "-150.00", "-150.00",
                                                    "+100.000",    "0.00000",  "-150.0",  "150.0"};

}  // namespace

VerdictView::VerdictView(QWidget* parent) : View(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Verdict"));
  Clear();
}

void VerdictView::SetRows(int rows) {
  rows = std::max(rows, 1);
  if (rows == Rows()) return;
  std::array<QString, kColumns> dashes;
  dashes.fill(QString::fromUtf8(kAbsent));
  texts_.assign(static_cast<std::size_t>(rows), dashes);
  arranged_ = false;
  layer_ = QImage();
  updateGeometry();
  update();
}

void VerdictView::Clear() {
  SetRows(1);
  for (auto& row : texts_) row.fill(QString::fromUtf8(kAbsent));
  clippedBase_.clear();
  lastClipped_.clear();
  clipLit_ = false;
  hum_.clear();
  update();
}

QString VerdictView::Text(int channel, Column column) const {
  if (channel < 0 || channel >= Rows() || column < 0 || column >= kColumns) return QString();
  return texts_[static_cast<std::size_t>(channel)][column];
}

void VerdictView::Feed(const MeasuredFrame& frame) {
  if (frame.hasReadings) SetReadings(frame.readings);
}

void VerdictView::SetReadings(const measure::Readings& readings) {
  const int rows = static_cast<int>(readings.channels.size());
  SetRows(rows);
  if (!arranged_) Arrange();
  clippedBase_.resize(readings.channels.size(), 0);
  lastClipped_.resize(readings.channels.size(), 0);
  bool clipped = false;
  QString hum;
  for (int r = 0; r < rows; ++r) {
    const measure::ChannelReadings& c = readings.channels[static_cast<std::size_t>(r)];
    const std::array<QString, kColumns> texts = {
        ToQString(FrequencyText(c.f0Hz)), ToQString(NoteText(c.note)),
        ToQString(LevelText(c.rmsDbfs)),  ToQString(LevelText(c.peakDbfs)),
        ToQString(DcText(c.dcPercent)),   ToQString(PercentText(c.thdPercent)),
        ToQString(DecibelText(c.thdnDb)), ToQString(DecibelText(c.snrDb)),
    };
    for (int col = 0; col < kColumns; ++col) {
      QString& shown = texts_[static_cast<std::size_t>(r)][col];
      if (shown == texts[col]) continue;
      shown = texts[col];
      update(CellRect(r, col));
    }
    // The counts start again after a reset of the engine's: what was counted before is gone.
    std::uint64_t& base = clippedBase_[static_cast<std::size_t>(r)];
    if (c.clippedSamples < base) base = 0;
    lastClipped_[static_cast<std::size_t>(r)] = c.clippedSamples;
    clipped = clipped || c.clippedSamples > base;
    if (hum.isEmpty() && c.humHz) hum = ToQString(analysis::HumText(c.humHz));
  }
  if (clipped && !clipLit_) {
    clipLit_ = true;
    update(layout_.clip);
  }
  if (hum != hum_) {
    hum_ = hum;
    update(layout_.hum);
  }
}

void VerdictView::ClearClip() {
  if (!clipLit_) return;
  clipLit_ = false;
  // What has been counted so far has been seen: only clipping from now on lights it again. (When
  // the engine's counts start again too, they read below these and count from 0.)
  clippedBase_ = lastClipped_;
  update(layout_.clip);
}

QSize VerdictView::sizeHint() const {
  return QSize(900, minimumSizeHint().height());
}

QSize VerdictView::minimumSizeHint() const {
  const int caption = QFontMetrics(CaptionFont()).height();
  const int row = QFontMetrics(ValueFont(kLargestValue)).height();
  std::array<int, kColumns> widths{};
  int label = 0, flag = 0;
  return QSize(Needed(kSmallestValue, &widths, &label, &flag),
               2 * kPad + caption + std::max(Rows(), 1) * row);
}

int VerdictView::Needed(int pixels, std::array<int, kColumns>* widths, int* label,
                        int* flag) const {
  const QFontMetrics caption(CaptionFont());
  const QFontMetrics value(ValueFont(pixels));
  *label = Rows() > 1 ? value.horizontalAdvance(QStringLiteral("R")) + kGap : 0;
  int total = kPad + *label;
  for (int c = 0; c < kColumns; ++c) {
    (*widths)[c] = std::max(value.horizontalAdvance(QString::fromLatin1(kWidest[c])),
                            caption.horizontalAdvance(QString::fromLatin1(kCaptions[c])));
    total += (*widths)[c] + kGap;
  }
  *flag = std::max(value.horizontalAdvance(QStringLiteral("CLIP")),
                   value.horizontalAdvance(QStringLiteral("HUM 60 Hz")) / 2) +
          12;
  return total + 2 * *flag + kGap + kPad;
}

void VerdictView::Arrange() {
  Layout l;
  const QFontMetrics caption(CaptionFont());
  l.captionHeight = caption.height();
  l.rowHeight = QFontMetrics(ValueFont(kLargestValue)).height();
  // The largest type that fits the width, columns and flags together.
  std::array<int, kColumns> widths{};
  int label = 0, flag = 0;
  int pixels = kLargestValue;
  while (pixels > kSmallestValue && Needed(pixels, &widths, &label, &flag) > width()) --pixels;
  const int needed = Needed(pixels, &widths, &label, &flag);
  l.valuePixels = pixels;
  l.labelWidth = label;
  // Spare width goes between the columns.
  const int spare = std::max(0, width() - needed) / (kColumns + 1);
  int x = kPad + label;
  const int top = kPad + l.captionHeight;
  for (int c = 0; c < kColumns; ++c) {
    l.columns[c] = QRect(x, top, widths[c], l.rowHeight);
    x += widths[c] + kGap + spare;
  }
  const int flagsHeight = std::max(Rows(), 1) * l.rowHeight;
  const int flagRight = width() - kPad;
  const int flagWidth = std::max(flag, (flagRight - x) / 2 - 4);
  l.hum = QRect(flagRight - flagWidth, top, flagWidth, flagsHeight);
  l.clip = QRect(l.hum.left() - 6 - flag, top, flag, flagsHeight);
  layout_ = l;
  arranged_ = true;
}

QRect VerdictView::CellRect(int row, int column) const {
  if (!arranged_) return rect();
  return layout_.columns[column].translated(0, row * layout_.rowHeight);
}

void VerdictView::resizeEvent(QResizeEvent*) {
  arranged_ = false;
  layer_ = QImage();
}

void VerdictView::DrawLayer() {
  const double dpr = devicePixelRatioF();
  layer_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
  layer_.setDevicePixelRatio(dpr);
  QPainter painter(&layer_);
  painter.fillRect(rect(), kViewBackground);
  painter.setFont(CaptionFont());
  painter.setPen(kLabel);
  const int captionTop = kPad;
  for (int c = 0; c < kColumns; ++c) {
    const QRect box(layout_.columns[c].left(), captionTop, layout_.columns[c].width(),
                    layout_.captionHeight);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kCaptions[c]));
  }
  if (Rows() > 1) {
    painter.setFont(ValueFont(layout_.valuePixels));
    for (int r = 0; r < Rows(); ++r) {
      painter.setPen(CurveColor(r));
      const QRect box(kPad, layout_.columns[0].top() + r * layout_.rowHeight, layout_.labelWidth,
                      layout_.rowHeight);
      painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                       r == 0 ? QStringLiteral("L") : QStringLiteral("R"));
    }
  }
  painter.setFont(CaptionFont());
  painter.setPen(kLabel);
  painter.drawText(QRect(layout_.clip.left(), captionTop, layout_.hum.right() - layout_.clip.left(),
                         layout_.captionHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Flags"));
}

void VerdictView::DrawFlag(QPainter& painter, const QRect& box, const QString& text, bool lit,
                           const QColor& color) const {
  const QRect inner = box.adjusted(0, 2, -1, -3);
  painter.fillRect(box, kViewBackground);
  if (lit) {
    painter.fillRect(inner, color);
    painter.setPen(Qt::white);
  } else {
    painter.setPen(kGridMajor);
    painter.drawRect(inner);
  }
  painter.setFont(ValueFont(std::min(layout_.valuePixels, inner.height() * 2 / 3)));
  painter.drawText(inner, Qt::AlignCenter, text);
}

void VerdictView::paintEvent(QPaintEvent* event) {
  if (!arranged_) Arrange();
  const double dpr = devicePixelRatioF();
  if (layer_.isNull() || layer_.devicePixelRatio() != dpr) DrawLayer();
  QPainter painter(this);
  CopyLayer(painter, layer_, event->region());
  const QRegion exposed = event->region();
  painter.setFont(ValueFont(layout_.valuePixels));
  painter.setPen(Qt::white);
  for (int r = 0; r < Rows(); ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const QRect cell = CellRect(r, c);
      if (!exposed.intersects(cell)) continue;
      painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                       texts_[static_cast<std::size_t>(r)][c]);
    }
  }
  if (exposed.intersects(layout_.clip)) {
    DrawFlag(painter, layout_.clip, QStringLiteral("CLIP"), clipLit_, kClip);
  }
  if (exposed.intersects(layout_.hum)) {
    DrawFlag(painter, layout_.hum, hum_.isEmpty() ? QStringLiteral("HUM") : hum_, !hum_.isEmpty(),
             kHum);
  }
}

void VerdictView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && clipLit_ &&
      layout_.clip.contains(event->position().toPoint())) {
    ClearClip();
    emit clipCleared();
    return;
  }
  View::mousePressEvent(event);
}

}  // namespace analysis
