/*
 * Keeps a scrolling spectrogram as one ring image per strip, beside the levels the image was
 * coloured from. Feed picks the curves to show and passes them to AddRows, which fits the rings
 * and the column table, turns the frame into ring rows and colours just those; Repaint then asks
 * for the area that changed, and paintEvent draws each ring in two pieces around head_. Changes of
 * axis, range or size colour the rows anew from the kept levels. The rings share head_, rows_ and
 * the column table, so the strips have one size and advance together.
 */
#include "analysis/SpectrogramView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "analysis/Look.h"
#include "analysis/model/ColorMap.h"

namespace analysis {

namespace {

constexpr int kEdge = 2;              // above the strips, and between them and the colour bar
constexpr int kStripGap = 4;          // between two strips
constexpr int kColourBarWidth = 200;  // the colour bar, at most
constexpr int kColourBarHeight = 7;
constexpr double kRangeStepDb = 10;
constexpr double kLeastRangeDb = 10;
// A kept level: hundredths of a dB, to ±327 dB; the least value for no power (minus infinity).
constexpr std::int16_t kNoLevel = std::numeric_limits<std::int16_t>::min();

// Minus infinity, NaN and levels at or under -327.67 dB become kNoLevel, as the negated test is
// also true for NaN; -12.34 dB becomes -1234. The cap at 327.67 keeps the product within 16 bits.
std::int16_t ToKept(float db) {
  if (!(db > -327.67f)) return kNoLevel;
  return static_cast<std::int16_t>(std::lround(std::min(db, 327.67f) * 100));
}

float KeptLevel(std::int16_t kept) {
  return kept == kNoLevel ? -std::numeric_limits<float>::infinity() : kept / 100.0f;
}

int BarRowHeight() {
  static const int height = static_cast<int>(std::ceil(QFontMetricsF(AxisFont()).height())) + 4;
  return height;
}

}  // namespace

SpectrogramView::SpectrogramView(QWidget* parent) : View(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setContextMenuPolicy(Qt::PreventContextMenu);  // the right press releases a freeze
  setAccessibleName(QStringLiteral("Spectrogram"));
  setAccessibleDescription(QStringLiteral(
      "Levels over frequency and time, the newest at the top; left click freezes, right click "
      "releases; the wheel over the colour bar moves its range"));
  // There is at least one strip from here on: StripRect divides by their number, and other methods
  // read strips_.front().
  strips_.resize(1);
}

QRect SpectrogramView::StripsArea() const {
  const HorizontalMargins m = PlotMargins();
  return QRect(m.left, kEdge, std::max(2, width() - m.left - m.right),
               std::max(2, height() - 2 * kEdge - BarRowHeight()));
}

QRect SpectrogramView::StripRect(int strip) const {
  const QRect area = StripsArea();
  const int n = static_cast<int>(strips_.size());
  // Strips have equal heights, so strip 0 can stand for all of them in RingSize and DeviceAxis. An
  // area 131 high with two strips gives (131 - 4) / 2 = 63 pixels each, at offsets 0 and 67; the
  // pixel left over stays background.
  const int h = std::max(1, (area.height() - (n - 1) * kStripGap) / n);
  return QRect(area.left(), area.top() + strip * (h + kStripGap), area.width(), h);
}

QRect SpectrogramView::ColourBarRect() const {
  const QRect area = StripsArea();
  const QFontMetricsF metrics(AxisFont());
  const int label = static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("-200"))));
  const int top = area.bottom() + 1 + kEdge + (BarRowHeight() - kColourBarHeight) / 2;
  return QRect(area.left() + label + 6, top,
               std::max(2, std::min(kColourBarWidth, area.width() - 2 * label - 12)),
               kColourBarHeight);
}

// Device pixels, so that paintEvent copies the rings without scaling: a strip of 400 by 130 at a
// ratio of 1.5 needs 600 by 195.
QSize SpectrogramView::RingSize() const {
  const double dpr = devicePixelRatioF();
  const QRect strip = StripRect(0);
  return QSize(std::max(1, static_cast<int>(std::lround(strip.width() * dpr))),
               std::max(1, static_cast<int>(std::lround(strip.height() * dpr))));
}

// The part of the history one frame covers, in ring rows: 195 rows for 10 s and frames of 0.05 s
// give 0.975.
double SpectrogramView::RowsPerFrame() const {
  return RingSize().height() * frameSeconds_ / historySeconds_;
}

// The spectrum's axis in the rings' columns: its lowest frequency at column 0, its highest where
// the plot's last pixel starts.
FrequencyAxis SpectrogramView::DeviceAxis() const {
  const double dpr = devicePixelRatioF();
  return FrequencyAxis{lowHz_, highHz_, logarithmic_, 0, (StripRect(0).width() - 1) * dpr};
}

ViewSettings SpectrogramView::Settings() const {
  return {{QStringLiteral("TopDb"), QString::number(topDb_)},
          {QStringLiteral("BottomDb"), QString::number(bottomDb_)}};
}

void SpectrogramView::RestoreSettings(const std::function<QString(const QString&)>& load) {
  bool topOk = false, bottomOk = false;
  const double top = load(QStringLiteral("TopDb")).toDouble(&topOk);
  const double bottom = load(QStringLiteral("BottomDb")).toDouble(&bottomOk);
  // Both values must parse and make a range of at least kLeastRangeDb, or the present range stays.
  // A NaN fails the comparisons too.
  if (topOk && bottomOk && top <= 40 && bottom >= -300 && top - bottom >= kLeastRangeDb) {
    SetLevelRange(bottom, top);
  }
}

// Empties the kept levels along with the pixels, or the next ColourAll would bring the old history
// back. The rings keep their size, and the next frame takes a row of its own.
void SpectrogramView::Clear() {
  for (Strip& s : strips_) {
    if (!s.ring.isNull()) s.ring.fill(kViewBackground);
    std::fill(s.kept.begin(), s.kept.end(), kNoLevel);
  }
  head_ = 0;
  owed_ = 0;
  newestOpen_ = false;
  update(StripsArea());
}

// The rings at the strips' size and scale. Rings of another size keep their history, newest row
// first, each new row taking the old one nearest it, coloured anew.
void SpectrogramView::FitRings() {
  const QSize size = RingSize();
  const double dpr = devicePixelRatioF();
  bool fitted = true;
  for (const Strip& s : strips_) {
    fitted =
        fitted && !s.ring.isNull() && s.ring.size() == size && s.ring.devicePixelRatio() == dpr;
  }
  if (fitted) return;
  const int oldRows = rows_;
  const auto bins = static_cast<std::size_t>(bins_);
  for (Strip& s : strips_) {
    std::vector<std::int16_t> kept(static_cast<std::size_t>(size.height()) * bins, kNoLevel);
    // rows_ of 0 marks kept levels of other strips or another spectrum, which are not carried
    // over.
    if (oldRows > 0 && s.kept.size() == static_cast<std::size_t>(oldRows) * bins) {
      for (int y = 0; y < size.height(); ++y) {
        // Old rows are read from head_ on, which leaves the newest at row 0. With head_ 3 and 100
        // old rows shrunk to 50, new row 10 takes (3 + 10 * 100 / 50) % 100 = row 23.
        const int from = (head_ + y * oldRows / size.height()) % oldRows;
        std::copy_n(s.kept.begin() + static_cast<std::ptrdiff_t>(from * bins), bins,
                    kept.begin() + static_cast<std::ptrdiff_t>(y * bins));
      }
    }
    s.kept = std::move(kept);
    s.ring = QImage(size, QImage::Format_RGB32);
    s.ring.setDevicePixelRatio(dpr);
  }
  rows_ = size.height();
  head_ = 0;
  newestOpen_ = false;
  // The table must match the new width before ColourAll, since ColourRow writes one pixel per
  // entry.
  columns_.clear();
  FitColumns();
  ColourAll();
}

// The bins each ring column shows, found anew for another axis, width or spectrum.
void SpectrogramView::FitColumns() {
  const FrequencyAxis axis = DeviceAxis();
  const int width = strips_.front().ring.width();
  // AddRows asks for every frame, so the table is found again only when something it depends on
  // differs.
  if (columns_.size() == static_cast<std::size_t>(width) && columnsAxis_ == axis &&
      columnsBinHz_ == binHz_ && columnsBins_ == bins_) {
    return;
  }
  columns_ = bins_ > 0 ? ColumnBins(axis, binHz_, bins_, width) : std::vector<BinRange>();
  columnsAxis_ = axis;
  columnsBinHz_ = binHz_;
  columnsBins_ = bins_;
}

// Needs a row within the ring, a table as wide as the ring and rows_ * bins_ kept levels. Without
// a table the row becomes background.
void SpectrogramView::ColourRow(Strip& strip, int row) {
  auto* pixels = reinterpret_cast<QRgb*>(strip.ring.scanLine(row));
  const auto& map = ColorMap();
  if (columns_.empty()) {
    std::fill(pixels, pixels + strip.ring.width(), kViewBackground.rgb());
    return;
  }
  const std::int16_t* levels = strip.kept.data() + static_cast<std::size_t>(row) * bins_;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const BinRange r = columns_[c];
    // kNoLevel is the least 16-bit value, so the maximum needs no special case: -6000, -4550 and
    // kNoLevel give -4550, coloured as -45.5 dB.
    std::int16_t loudest = levels[r.first];
    for (int k = r.first + 1; k <= r.last; ++k) loudest = std::max(loudest, levels[k]);
    pixels[c] = map[static_cast<std::size_t>(ColorIndex(KeptLevel(loudest), bottomDb_, topDb_))];
  }
}

void SpectrogramView::ColourAll() {
  for (Strip& s : strips_) {
    if (s.ring.isNull()) continue;
    for (int y = 0; y < s.ring.height(); ++y) ColourRow(s, y);
  }
}

void SpectrogramView::SetFrequencyRange(double lowHz, double highHz, bool logarithmic) {
  if (lowHz == lowHz_ && highHz == highHz_ && logarithmic == logarithmic_) return;
  lowHz_ = lowHz;
  highHz_ = highHz;
  logarithmic_ = logarithmic;
  // Without a ring there is nothing to colour; FitRings will use the new axis when it makes one.
  if (strips_.front().ring.isNull()) return;
  FitColumns();
  ColourAll();
  update(StripsArea());
}

void SpectrogramView::SetLevelRange(double bottomDb, double topDb) {
  if (!(topDb > bottomDb) || (bottomDb == bottomDb_ && topDb == topDb_)) return;
  bottomDb_ = bottomDb;
  topDb_ = topDb;
  ColourAll();
  update();  // the colour bar's labels too
  emit settingsChanged();
}

void SpectrogramView::SetHistory(double seconds, double frameSeconds) {
  // Feed passes its frame's length here each time, so equal values must return without clearing.
  // Lengths that are zero, negative or NaN leave the settings as they are.
  if (!(seconds > 0) || !(frameSeconds > 0)) return;
  if (seconds == historySeconds_ && frameSeconds == frameSeconds_) return;
  historySeconds_ = seconds;
  frameSeconds_ = frameSeconds;
  Clear();
  update();
}

void SpectrogramView::Feed(const MeasuredFrame& frame) {
  SetHistory(historySeconds_, frame.frameSeconds);
  const int curves = std::min(static_cast<int>(frame.spectra.size()), SpectrumTraces::kCurves);
  std::vector<int> shown = ShownCurves(channelView_, curves);
  if (shown.size() > 1 && channelView_ != ChannelView::kLeftRight) {
    shown.erase(shown.begin() + 1, shown.end());  // a mix the spectra lack: L
  }
  if (!shown.empty()) {
    static const char* const kNames[SpectrumTraces::kCurves] = {"L", "R", "L+R", "L\u2212R"};
    // The scratch holds views into the frame's spectra, used by AddRows within this call and
    // dropped at the next Feed.
    rowScratch_.clear();
    nameScratch_.resize(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const int c = shown[i];
      rowScratch_.emplace_back(frame.spectra[static_cast<std::size_t>(c)].dbfs);
      const QString name = curves > 1 ? QString::fromUtf8(kNames[c]) : QString();
      if (nameScratch_[i] != name) nameScratch_[i] = name;
    }
    AddRows(rowScratch_, nameScratch_, frame.spectra.front().binHz, false);
  }
  if (frame.hasReadings) Repaint();
}

void SpectrogramView::AddRow(std::span<const float> db, double binHz, bool repaint) {
  const std::span<const float> rows[1] = {db};
  const QString names[1];
  AddRows(rows, names, binHz, repaint);
}

void SpectrogramView::AddRows(std::span<const std::span<const float>> db,
                              std::span<const QString> names, double binHz, bool repaint) {
  if (db.empty()) return;
  // Other strips start empty; so does another spectrum (its bins are other frequencies).
  bool same = strips_.size() == db.size();
  for (std::size_t i = 0; same && i < db.size(); ++i) same = strips_[i].name == names[i];
  if (!same) {
    strips_.assign(db.size(), Strip{});
    for (std::size_t i = 0; i < db.size(); ++i) strips_[i].name = names[i];
    rows_ = 0;
    head_ = 0;
    owed_ = 0;
    update();
  }
  const int bins = static_cast<int>(db[0].size());
  if (bins != bins_ || binHz != binHz_) {
    bins_ = bins;
    binHz_ = binHz;
    rows_ = 0;  // the kept rows are of another spectrum: the rings start empty
    // A null ring makes FitRings build anew; with rows_ at 0 it copies no old levels.
    for (Strip& s : strips_) s.ring = QImage();
    head_ = 0;
    owed_ = 0;
  }
  // Rings first: the column table is as long as a ring is wide.
  FitRings();
  FitColumns();
  if (columns_.empty() || bins_ == 0) return;
  // This frame's share of the history, in rows: the rows it earns, or none when it only adds to
  // the newest row (the first frame after a start always takes one).
  owed_ += RowsPerFrame();
  int rows = static_cast<int>(std::floor(owed_));
  if (rows == 0 && !newestOpen_) rows = 1;
  // The fraction carries over: at 2.5 rows a frame, the first takes 2 and leaves 0.5, the second
  // takes 3 and leaves 0.
  owed_ -= rows;
  // A frame longer than the history fills the ring once; as owed_ was lowered before, the surplus
  // is dropped.
  rows = std::min(rows, rows_);
  const auto width = static_cast<std::size_t>(bins_);
  // The ring grows backwards, so no row is moved. With 130 rows, head_ 1 and 3 new rows, head_
  // becomes (1 + 130 - 3) % 130 = 128, and rows 128, 129 and 0 are written.
  if (rows > 0) head_ = (head_ + rows_ - rows) % rows_;  // the oldest rows become the newest
  for (std::size_t i = 0; i < strips_.size(); ++i) {
    Strip& s = strips_[i];
    const std::span<const float> levels = db[std::min(i, db.size() - 1)];
    if (levels.size() != width) continue;
    std::int16_t* newest = s.kept.data() + static_cast<std::size_t>(head_) * width;
    if (rows == 0) {
      for (std::size_t k = 0; k < width; ++k) newest[k] = std::max(newest[k], ToKept(levels[k]));
    } else {
      for (std::size_t k = 0; k < width; ++k) newest[k] = ToKept(levels[k]);
    }
    ColourRow(s, head_);
    // A frame longer than a row: the same row again in the others it took, under the newest.
    for (int r = 1; r < rows; ++r) {
      const int row = (head_ + r) % rows_;
      std::copy_n(newest, width, s.kept.data() + static_cast<std::size_t>(row) * width);
      std::memcpy(s.ring.scanLine(row), s.ring.constScanLine(head_),
                  static_cast<std::size_t>(s.ring.bytesPerLine()));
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
  QRegion region;
  for (int i = 0; i < Strips(); ++i) {
    const QRect strip = StripRect(i);
    if (moved_) {
      region += strip;
    } else if (newestChanged_) {
      // One ring row in logical pixels, rounded up: at a ratio of 2, half a pixel becomes 1.
      const int height = static_cast<int>(std::ceil(1 / devicePixelRatioF()));
      region += QRect(strip.left(), strip.top(), strip.width(), height);
    }
  }
  if (!region.isEmpty()) update(region);
  moved_ = newestChanged_ = false;
}

void SpectrogramView::resizeEvent(QResizeEvent*) {
  // The layer is drawn again at the next paint; the rings are refitted there or by AddRows,
  // whichever comes first.
  layer_ = QImage();
  newestOpen_ = false;
}

// Compares against what DrawLayer noted when it last ran. Anything more that the layer shows has
// to be noted and compared as well, or it would stay stale on the screen.
bool SpectrogramView::LayerMatches() const {
  const double dpr = devicePixelRatioF();
  if (layer_.isNull() || layer_.devicePixelRatio() != dpr ||
      layer_.size() != (QSizeF(size()) * dpr).toSize() || layerBottom_ != bottomDb_ ||
      layerTop_ != topDb_ || layerHistory_ != historySeconds_ ||
      layerNames_.size() != strips_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < strips_.size(); ++i) {
    if (layerNames_[i] != strips_[i].name) return false;
  }
  return true;
}

void SpectrogramView::DrawLayer() {
  const double dpr = devicePixelRatioF();
  layer_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
  layer_.setDevicePixelRatio(dpr);
  layerBottom_ = bottomDb_;
  layerTop_ = topDb_;
  layerHistory_ = historySeconds_;
  layerNames_.clear();
  for (const Strip& s : strips_) layerNames_.push_back(s.name);
  QPainter painter(&layer_);
  painter.fillRect(rect(), kViewBackground);
  const QFont font = AxisFont();
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const double h = metrics.height();
  // Each strip's frame; the times beside it: now at the top, the history's start at the bottom,
  // its name (or the history's middle) between, where there is room.
  for (int i = 0; i < Strips(); ++i) {
    const QRect strip = StripRect(i);
    painter.setPen(QPen(kGridMajor, 1));
    // Drawn just outside the strip, so that the ring's copies do not cover the frame.
    painter.drawRect(strip.adjusted(-1, -1, 0, 0));
    painter.setPen(kLabel);
    const auto label = [&](const QString& text, double y, Qt::Alignment vertical) {
      painter.drawText(QRectF(0, y - h / 2, strip.left() - 6, h), Qt::AlignRight | vertical, text);
    };
    const auto seconds = [](double s) {
      return s == 0 ? QStringLiteral("0 s") : QString::number(-s, 'g', 3) + QStringLiteral(" s");
    };
    if (strip.height() < h) continue;
    const QString& name = strips_[i].name;
    if (strip.height() < 2 * h && !name.isEmpty()) {
      label(name, strip.top() + strip.height() / 2.0, Qt::AlignVCenter);
      continue;
    }
    label(seconds(0), strip.top() + h / 2, Qt::AlignTop);
    if (strip.height() >= 2 * h) {
      label(seconds(historySeconds_), strip.bottom() + 1 - h / 2, Qt::AlignBottom);
    }
    if (strip.height() >= 3 * h && !name.isEmpty()) {
      painter.setPen(kMarker);
      label(name, strip.top() + strip.height() / 2.0, Qt::AlignVCenter);
    } else if (strip.height() >= 4 * h) {
      label(seconds(historySeconds_ / 2), strip.top() + strip.height() / 2.0, Qt::AlignVCenter);
    }
  }
  // The colour bar: the map from the range's bottom to its top, labelled at its ends.
  const QRect bar = ColourBarRect();
  QImage map(256, 1, QImage::Format_RGB32);
  for (int i = 0; i < 256; ++i) map.setPixel(i, 0, ColorMap()[static_cast<std::size_t>(i)]);
  painter.drawImage(QRectF(bar), map);
  painter.setPen(kLabel);
  const double middle = bar.top() + bar.height() / 2.0;
  const QString unit = QStringLiteral("dBFS");
  painter.drawText(QRectF(0, middle - h / 2, StripsArea().left() - 6, h),
                   Qt::AlignRight | Qt::AlignVCenter, unit);
  painter.drawText(QRectF(bar.left() - 200 - 4, middle - h / 2, 200, h),
                   Qt::AlignRight | Qt::AlignVCenter, ToQString(LevelLabel(bottomDb_)));
  painter.drawText(QRectF(bar.right() + 5, middle - h / 2, 200, h),
                   Qt::AlignLeft | Qt::AlignVCenter, ToQString(LevelLabel(topDb_)));
}

void SpectrogramView::paintEvent(QPaintEvent* event) {
  if (!LayerMatches()) DrawLayer();
  // The strips may have been resized since the last row, and the copies below rely on rings of
  // exactly their size.
  FitRings();
  QRegion strips;
  for (int i = 0; i < Strips(); ++i) strips += StripRect(i);
  QPainter painter(this);
  CopyLayer(painter, layer_, event->region() - strips);
  // Each ring in two plain copies: rows head_.. at the top, then rows 0..head_-1 under them.
  const double dpr = devicePixelRatioF();
  for (int i = 0; i < Strips(); ++i) {
    const QRect strip = StripRect(i);
    const QImage& ring = strips_[i].ring;
    painter.setClipRect(strip);
    const double rows = ring.height();
    // With 130 rows, head_ 30 and a ratio of 1, the first copy starts 30 pixels above the strip,
    // so row 30 is on top; the second starts 100 below the top with row 0. The clip cuts off the
    // rest.
    painter.drawImage(QPointF(strip.left(), strip.top() - head_ / dpr), ring);
    if (head_ > 0) {
      painter.drawImage(QPointF(strip.left(), strip.top() + (rows - head_) / dpr), ring);
    }
  }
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

// Over the colour bar's row: the left half moves the bottom, the right half the top.
void SpectrogramView::wheelEvent(QWheelEvent* event) {
  const QPointF at = event->position();
  // Elsewhere, or for a sideways wheel, the event goes on to the base class.
  if (at.y() <= StripsArea().bottom() || event->angleDelta().y() == 0) {
    QWidget::wheelEvent(event);
    return;
  }
  const double step = event->angleDelta().y() > 0 ? kRangeStepDb : -kRangeStepDb;
  const bool bottom = at.x() < ColourBarRect().center().x();
  double low = bottomDb_, high = topDb_;
  (bottom ? low : high) += step;
  // Both ends are held to the wheel's own limits, then the step is dropped if it leaves less than
  // kLeastRangeDb: from -10 to 0 dB, raising the bottom changes nothing. The event is still
  // accepted, so that nothing behind the view scrolls.
  low = std::clamp(low, -200.0, 10.0);
  high = std::clamp(high, -190.0, 20.0);
  if (high - low >= kLeastRangeDb) SetLevelRange(low, high);
  event->accept();
}

}  // namespace analysis
