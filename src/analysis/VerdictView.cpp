/*
 * Turns each set of readings into strings, one array per channel, and draws them as rows of
 * columns with two flags at the right. SetReadings compares the new strings with those held and
 * schedules repaints for the cells that differ; paintEvent then copies a cached layer of captions
 * and channel names and draws readings and flags over it. Arrange works out the geometry for the
 * present width, and painting, click testing and the public box queries all read its result. Code
 * that clears arranged_ must drop layer_ too, because Arrange alone leaves the old layer in place.
 */
#include "analysis/VerdictView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "analysis/Look.h"
#include "analysis/model/VerdictText.h"

namespace analysis {

namespace {

constexpr int kLargestValue = 26;  // pixels: the readings' type where it fits
constexpr int kSmallestValue = 12;
constexpr int kGap = 14;     // between columns
constexpr int kPad = 6;      // around everything
constexpr int kFlagPad = 8;  // a flag's text from its frame, each side
constexpr int kFlagGap = 6;  // between the flags

// Indexed by Column, as kWidest is: the entries of both arrays must stand in the enum's order, or
// captions and widths go to the wrong readings.
const char* const kCaptions[VerdictView::kColumns] = {
    "Fundamental", "Note", "RMS dBFS", "Peak dBFS", "DC %", "THD %", "THD+N dB", "SNR dB"};
// The widest text each column can show, which sets its width.
const char* const kWidest[VerdictView::kColumns] = {"24000.00 Hz", "A#10 +50", "-150.00", "-150.00",
                                                    "+100.000",    "0.000000", "-150.0",  "-150.0"};
// The columns that give way when the width is short, first to last.
constexpr VerdictView::Column kDropOrder[] = {VerdictView::kDc, VerdictView::kThdN,
                                              VerdictView::kPeak};
constexpr int kDroppable = static_cast<int>(std::size(kDropOrder));
const char* const kWidestHum = "HUM 60 Hz";

}  // namespace

VerdictView::VerdictView(QWidget* parent) : View(parent) {
  // Qt does not erase the background before a paint, so paintEvent has to cover every exposed
  // pixel itself; the layer's full background does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Verdict"));
  // texts_ is still empty here, so this call makes the first row; from then on there is at least
  // one.
  Clear();
}

void VerdictView::SetRows(int rows) {
  rows = std::max(rows, 1);
  // With the same count the texts and the arrangement stay, so calling this for every set of
  // readings costs nothing. A new count sets every text to the dash, also for channels that were
  // there before.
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
  // SetRows returns early when there is one row already, so the old texts have to be overwritten
  // here.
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
  // The cells' rectangles are needed below to repaint single readings; without an arrangement
  // CellRect would give the whole view for each change.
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
      // A column given way has an empty rectangle, so this schedules nothing for it, yet its text
      // is kept up to date for the tooltip.
      update(CellRect(r, col));
    }
    // The counts start again after a reset of the engine's: what was counted before is gone.
    std::uint64_t& base = clippedBase_[static_cast<std::size_t>(r)];
    // Example: the mark is put out at a count of 120, so base is 120. Another 120 leaves it dark
    // and 121 lights it. A count of 3 is below base, so base becomes 0 and 3 lights it.
    if (c.clippedSamples < base) base = 0;
    lastClipped_[static_cast<std::size_t>(r)] = c.clippedSamples;
    clipped = clipped || c.clippedSamples > base;
    if (hum.isEmpty() && c.humHz) hum = ToQString(analysis::HumText(c.humHz));
  }
  // The mark is only ever lit here, never put out: a set of readings without new clipping leaves
  // it as it is.
  if (clipped && !clipLit_) {
    clipLit_ = true;
    update(layout_.clip);
  }
  if (hum != hum_) {
    // Compared with the room inside the present frame, before hum_ changes. Needed measures hum_,
    // so the next arrangement makes the frame wide enough; a shorter text keeps the wider frame
    // until something else causes a new arrangement.
    const bool wider = QFontMetrics(ValueFont(layout_.flagPixels)).horizontalAdvance(hum) >
                       layout_.hum.width() - 2 * kFlagPad;
    hum_ = hum;
    if (wider) {  // a mains frequency wider than room was kept for
      arranged_ = false;
      layer_ = QImage();
      update();
    } else {
      update(layout_.hum);
    }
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
  // The least width is that of the smallest type with every droppable column gone. The height is
  // always reckoned with the largest type, as in Arrange, so it does not change when the type
  // shrinks to fit a width.
  return QSize(Needed(kSmallestValue, Shown(kDroppable)).total,
               2 * kPad + caption + std::max(Rows(), 1) * row);
}

std::array<bool, VerdictView::kColumns> VerdictView::Shown(int dropped) {
  std::array<bool, kColumns> shown;
  shown.fill(true);
  for (int i = 0; i < std::min(dropped, kDroppable); ++i) shown[kDropOrder[i]] = false;
  return shown;
}

VerdictView::Widths VerdictView::Needed(int pixels, const std::array<bool, kColumns>& shown) const {
  const QFontMetrics caption(CaptionFont());
  const QFontMetrics value(ValueFont(pixels));
  Widths w;
  w.label = Rows() > 1 ? value.horizontalAdvance(QStringLiteral("R")) + kGap : 0;
  w.total = kPad + w.label;
  for (int c = 0; c < kColumns; ++c) {
    if (!shown[c]) continue;
    w.columns[c] = std::max(value.horizontalAdvance(QString::fromLatin1(kWidest[c])),
                            caption.horizontalAdvance(QString::fromLatin1(kCaptions[c])));
    w.total += w.columns[c] + kGap;
  }
  // The flags' type fits the frame of one row.
  const int row = QFontMetrics(ValueFont(kLargestValue)).height();
  // The 5 is what DrawFlag takes off a box's height, 2 above and 3 below. Example: a row 32 high
  // leaves 27, two thirds of which is 18, so readings of 26 pixels go with flags of 18, and
  // readings of 12 with flags of 12.
  w.flagPixels = std::min(pixels, (row - 5) * 2 / 3);
  const QFontMetrics flag(ValueFont(w.flagPixels));
  w.clip = flag.horizontalAdvance(QStringLiteral("CLIP")) + 2 * kFlagPad;
  w.hum = std::max(flag.horizontalAdvance(QString::fromLatin1(kWidestHum)),
                   flag.horizontalAdvance(hum_)) +
          2 * kFlagPad;
  const int flags =
      std::max(w.clip + kFlagGap + w.hum, caption.horizontalAdvance(QStringLiteral("Flags")));
  // When the caption "Flags" is wider than both flags together, HUM takes the difference, so that
  // the two boxes and their gap still fill the width counted in total.
  w.hum = flags - kFlagGap - w.clip;
  w.total += flags + kPad;
  return w;
}

void VerdictView::Arrange() {
  Layout l;
  const QFontMetrics caption(CaptionFont());
  l.captionHeight = caption.height();
  l.rowHeight = QFontMetrics(ValueFont(kLargestValue)).height();
  // The largest type that fits the width with every column; else the fewest columns given way.
  int pixels = kSmallestValue, dropped = kDroppable;
  // The type shrinks to its least size before a column is given up, and starts again from the
  // largest once one is. So a slightly narrower view can show fewer columns in larger type. The
  // last round is accepted even when it does not fit, so the loop always ends with a choice.
  for (int d = 0; d <= kDroppable; ++d) {
    int p = kLargestValue;
    while (p > kSmallestValue && Needed(p, Shown(d)).total > width()) --p;
    if (Needed(p, Shown(d)).total <= width() || d == kDroppable) {
      pixels = p;
      dropped = d;
      break;
    }
  }
  l.shown = Shown(dropped);
  const Widths w = Needed(pixels, l.shown);
  l.valuePixels = pixels;
  l.flagPixels = w.flagPixels;
  l.labelWidth = w.label;
  const int shownCount = static_cast<int>(std::count(l.shown.begin(), l.shown.end(), true));
  // Spare width goes between the columns.
  const int spare = std::max(0, width() - w.total) / (shownCount + 1);
  // The spare width is shared among one more gap than there are columns. Example: 90 spare pixels
  // and 8 columns give 10 each; the last column moves right by 70 and the flags, set from the
  // right edge, by 90.
  int x = kPad + w.label;
  const int top = kPad + l.captionHeight;
  for (int c = 0; c < kColumns; ++c) {
    if (!l.shown[c]) continue;
    l.columns[c] = QRect(x, top, w.columns[c], l.rowHeight);
    x += w.columns[c] + kGap + spare;
  }
  const int flagsHeight = std::max(Rows(), 1) * l.rowHeight;
  // In a view narrower than the least width the flags run off the right edge instead of covering
  // the readings.
  const int flagRight = std::max(width(), w.total) - kPad;
  l.hum = QRect(flagRight - w.hum + 1, top, w.hum, flagsHeight);
  l.clip = QRect(l.hum.left() - kFlagGap - w.clip, top, w.clip, flagsHeight);
  layout_ = l;
  arranged_ = true;
  arrangedWidth_ = width();
}

void VerdictView::EnsureArranged() const {
  // The layout is only a cache of what follows from the width and the texts, so the const queries
  // may fill it; they give right boxes even before the first paint.
  if (!arranged_ || arrangedWidth_ != width()) const_cast<VerdictView*>(this)->Arrange();
}

QRect VerdictView::CellRect(int row, int column) const {
  if (!arranged_) return rect();
  if (!layout_.shown[column]) return QRect();
  return layout_.columns[column].translated(0, row * layout_.rowHeight);
}

bool VerdictView::ColumnShown(Column column) const {
  EnsureArranged();
  return layout_.shown[column];
}

QRect VerdictView::CellBox(int row, Column column) const {
  EnsureArranged();
  return CellRect(row, column);
}

QRect VerdictView::ClipBox() const {
  EnsureArranged();
  return layout_.clip;
}

QRect VerdictView::HumBox() const {
  EnsureArranged();
  return layout_.hum;
}

QFont VerdictView::CellFont() const {
  EnsureArranged();
  return ValueFont(layout_.valuePixels);
}

QFont VerdictView::FlagFont() const {
  EnsureArranged();
  return ValueFont(layout_.flagPixels);
}

QString VerdictView::Caption(Column column) {
  return column >= 0 && column < kColumns ? QString::fromLatin1(kCaptions[column]) : QString();
}

// The columns given way, read in the tooltip: "DC %: 0.001 L, 0.002 R".
bool VerdictView::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return View::event(event);
  EnsureArranged();
  QStringList lines;
  for (int c = 0; c < kColumns; ++c) {
    if (layout_.shown[c]) continue;
    QStringList values;
    for (int r = 0; r < Rows(); ++r) {
      const QString& text = texts_[static_cast<std::size_t>(r)][c];
      values << (Rows() > 1 ? text + (r == 0 ? QStringLiteral(" L") : QStringLiteral(" R")) : text);
    }
    lines << QString::fromLatin1(kCaptions[c]) + QStringLiteral(": ") +
                 values.join(QStringLiteral(", "));
  }
  // With every column shown there is nothing to add: an earlier tooltip is taken down, and
  // ignoring the event lets Qt offer it to the parent.
  if (lines.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), lines.join(QLatin1Char('\n')),
                       this);
  }
  return true;
}

void VerdictView::resizeEvent(QResizeEvent*) {
  arranged_ = false;
  layer_ = QImage();
}

void VerdictView::DrawLayer() {
  const double dpr = devicePixelRatioF();
  // Sized in device pixels but drawn in the widget's own units: 900 wide at a ratio of 1.5 makes
  // an image 1350 wide, and the ratio set on it scales the painter.
  layer_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
  layer_.setDevicePixelRatio(dpr);
  QPainter painter(&layer_);
  painter.fillRect(rect(), kViewBackground);
  painter.setFont(CaptionFont());
  painter.setPen(kLabel);
  const int captionTop = kPad;
  for (int c = 0; c < kColumns; ++c) {
    if (!layout_.shown[c]) continue;
    const QRect box(layout_.columns[c].left(), captionTop, layout_.columns[c].width(),
                    layout_.captionHeight);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kCaptions[c]));
  }
  if (Rows() > 1) {
    painter.setFont(ValueFont(layout_.valuePixels));
    for (int r = 0; r < Rows(); ++r) {
      painter.setPen(CurveColor(r));
      // The first column gives the rows' top. It must stay out of kDropOrder, since a column given
      // way has no rectangle in the layout.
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
  // drawRect's outline reaches one pixel beyond the rectangle at the right and bottom, so the
  // inset keeps it inside the box that gets repainted.
  const QRect inner = box.adjusted(0, 2, -1, -3);
  painter.fillRect(box, kViewBackground);
  if (lit) {
    painter.fillRect(inner, color);
    painter.setPen(Qt::white);
  } else {
    painter.setPen(kGridMajor);
    painter.drawRect(inner);
  }
  painter.setFont(ValueFont(layout_.flagPixels));
  painter.drawText(inner, Qt::AlignCenter, text);
}

void VerdictView::paintEvent(QPaintEvent* event) {
  if (!arranged_ || arrangedWidth_ != width()) {
    Arrange();
    layer_ = QImage();
  }
  const double dpr = devicePixelRatioF();
  // The ratio changes without a resize when the window moves to another screen, so it is checked
  // at each paint.
  if (layer_.isNull() || layer_.devicePixelRatio() != dpr) DrawLayer();
  QPainter painter(this);
  // Must come before the texts: it wipes the old reading from a changed cell, which the new one
  // would otherwise be drawn over.
  CopyLayer(painter, layer_, event->region());
  const QRegion exposed = event->region();
  painter.setFont(ValueFont(layout_.valuePixels));
  painter.setPen(Qt::white);
  for (int r = 0; r < Rows(); ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const QRect cell = CellRect(r, c);
      if (cell.isEmpty() || !exposed.intersects(cell)) continue;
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
    // Put out before the signal, so that whoever receives it already finds ClipLit() false.
    ClearClip();
    emit clipCleared();
    return;
  }
  View::mousePressEvent(event);
}

}  // namespace analysis
