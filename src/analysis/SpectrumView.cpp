/*
 * Draws the spectrum plot in two tiers, so that a new frame repaints little. A cached layer holds
 * grid, labels, legend and frame; BuildLines lays out the traces, which are drawn over it with the
 * harmonics, markers and pointer readout. Feed and the trace setters end in TracesChanged, which
 * smooths, checks axis and legend, and chooses between Redraw for everything and PlotChanged for
 * the lines' rectangle. paintEvent renews a layer or lines that are out of date, paints, and notes
 * in shownRect_ what the next PlotChanged must erase. Markers are kept as bin numbers, so they
 * follow a changed axis.
 */
#include "analysis/SpectrumView.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "analysis/Look.h"

namespace analysis {

namespace {

constexpr double kDefaultTopHz = 24000;  // until a spectrum says otherwise: 48 kHz
constexpr double kLogLowHz = 20;
constexpr int kHarmonics = 10;
constexpr int kLegendLine = 16;  // the legend's sample of a line
constexpr int kLegendGap = 14;   // between legend entries
constexpr int kHarmonicGap = 4;  // at least between two harmonics' numbers

// The font is fixed: measured once.
int LegendHeight() {
  static const int height = QFontMetrics(AxisFont()).height() + 8;
  return height;
}

int LabelsHeight() {
  static const int height = QFontMetrics(AxisFont()).height() + 6;
  return height;
}

// A live trace behind its average: its own colour, darker (not translucent: over the grid and
// the other channel a translucent colour reads as a grey of neither).
QColor Dimmed(const QColor& color) {
  // Three fifths of the brightness: a value of 200 becomes 120, at the same hue.
  return QColor::fromHsv(color.hsvHue(), color.hsvSaturation(), color.value() * 3 / 5);
}

// A reference trace's colour: grey, tinted by the channel its name gives; the first two of a
// reference without channels in two greys.
QColor ReferenceColor(const std::string& name, std::size_t index) {
  const int curve = CurveNamed(name);
  if (curve < 0) return index == 0 ? kReference : kReferenceSecond;
  const QColor c = CurveColor(curve);
  // Two parts channel to three parts grey: 250 over 150 gives (500 + 450) / 5 = 190.
  const auto mix = [](int a, int b) { return (a * 2 + b * 3) / 5; };
  return QColor(mix(c.red(), kReference.red()), mix(c.green(), kReference.green()),
                mix(c.blue(), kReference.blue()));
}

// Kind 0, the live trace, takes the default. The legend and BuildLines pass the same kinds, which
// keeps a legend sample like its line.
QPen PenOf(const QColor& color, int kind) {
  switch (kind) {
    case 1:  // average
      return QPen(color, 2);
    case 2:  // max
      return QPen(color, 1, Qt::DashLine);
    case 3:  // reference
      return QPen(color, 1, Qt::DashDotLine);
    default:
      return QPen(color, 1);
  }
}

}  // namespace

SpectrumView::SpectrumView(QWidget* parent) : View(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the layer covers every pixel
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAccessibleName(QStringLiteral("Spectrum"));
  setAccessibleDescription(
      QStringLiteral("Levels in dBFS over frequency; a click places a marker on the nearest peak"));
  setMouseTracking(true);  // the readout under the pointer
  // Taken before anything compares with it, so that axisChanged is emitted for a real change only.
  shownAxis_ = Axis();
}

double SpectrumView::TopHz() const {
  // A spectrum of one bin or none spans no frequencies, so the axis falls back to kDefaultTopHz.
  return traces_.Bins() > 1 ? traces_.TopHz() : kDefaultTopHz;
}

QRect SpectrumView::PlotRect() const {
  const HorizontalMargins m = PlotMargins();
  // The legend and label heights are constant, so the plot moves only with the widget's size and
  // margins.
  const int top = LegendHeight();
  return QRect(m.left, top, std::max(2, width() - m.left - m.right),
               std::max(2, height() - top - LabelsHeight()));
}

FrequencyAxis SpectrumView::Axis() const {
  const QRect plot = PlotRect();
  // A logarithmic axis has no place for 0 Hz and starts at kLogLowHz. The extent is width - 1,
  // which puts the top frequency on the plot's last pixel.
  return FrequencyAxis{logarithmic_ ? kLogLowHz : 0, TopHz(), logarithmic_,
                       static_cast<double>(plot.left()), static_cast<double>(plot.width() - 1)};
}

LevelAxis SpectrumView::Levels() const {
  const QRect plot = PlotRect();
  return LevelAxis{topDb_, bottomDb_, static_cast<double>(plot.top()),
                   static_cast<double>(plot.height() - 1)};
}

// What the plot shows changed: the lines are laid out anew and repainted where they lay and where
// they lie now; the rest of the plot stays as it is on the screen.
void SpectrumView::PlotChanged() {
  if (layer_.isNull()) return;  // the first paint draws everything
  // Laid out at once instead of at the paint, because linesRect_ must be known for the update.
  BuildLines();
  update(shownRect_ | linesRect_);
}

// What the plot's grid and frame depend on changed: everything is drawn anew.
void SpectrumView::Redraw() {
  linesValid_ = false;
  update();
}

void SpectrumView::AxisMayHaveChanged() {
  const FrequencyAxis axis = Axis();
  if (axis == shownAxis_) return;
  // Stored before the signal, so that a slot that comes back here finds nothing changed and the
  // calls end.
  shownAxis_ = axis;
  Redraw();
  emit axisChanged();
}

void SpectrumView::Feed(const MeasuredFrame& frame) {
  traces_.Feed(frame.spectra, frame.timeS);
  if (frame.source.fftSize > 0) window_ = frame.source.window;
  // Every frame reaches the traces; the fundamentals and the plot follow only on frames with
  // readings.
  if (!frame.hasReadings) return;
  const std::vector<measure::ChannelReadings>& channels = frame.readings.channels;
  for (std::size_t c = 0; c < fundamentals_.size(); ++c) {
    // Without a repaint of its own, as TracesChanged follows. A channel without readings loses its
    // fundamental.
    SetFundamental(c < channels.size() ? channels[c].f0Hz : std::nullopt, false,
                   static_cast<int>(c));
  }
  TracesChanged();
}

ViewSettings SpectrumView::Settings() const {
  return {{QStringLiteral("Smoothing"), ToQString(SmoothingName(smoothing_))},
          {QStringLiteral("AverageAsReference"),
           averageAsReference_ ? QStringLiteral("true") : QStringLiteral("false")}};
}

void SpectrumView::RestoreSettings(const std::function<QString(const QString&)>& load) {
  // A name that is not known leaves the setting as it is; the setters emit settingsChanged if a
  // loaded value differs.
  if (const auto f = SmoothingFromName(load(QStringLiteral("Smoothing")).toStdString())) {
    SetSmoothing(*f);
  }
  const QString average = load(QStringLiteral("AverageAsReference"));
  if (average == QLatin1String("true") || average == QLatin1String("false")) {
    SetAverageAsReference(average == QLatin1String("true"));
  }
}

void SpectrumView::SetSmoothing(int fraction) {
  if (fraction == smoothing_) return;
  smoothing_ = fraction;
  // Before PlotChanged, which reads the smoothed copies.
  Smoothen();
  PlotChanged();
  emit settingsChanged();
}

void SpectrumView::SetAverageAsReference(bool on) {
  if (on == averageAsReference_) return;
  // Nothing on the screen depends on this; TakeReference reads it.
  averageAsReference_ = on;
  emit settingsChanged();
}

void SpectrumView::TakeReference() {
  if (traces_.Empty()) return;
  TraceTable table = traces_.ReferenceTable(averageAsReference_);
  if (smoothing_ != 0) {  // as drawn: smoothed
    // With averaging off there is no average to take, so the live trace is used.
    const bool average = averageAsReference_ && traces_.averaging() != Averaging::kOff;
    // Relies on the table listing its levels in the order of Shown(). The values are copied, so
    // the reference stays as it is when later frames change the traces.
    for (std::size_t i = 0; i < traces_.Shown().size() && i < table.levels.size(); ++i) {
      const std::span<const float> drawn = Drawn(traces_.Shown()[i], average);
      table.levels[i].assign(drawn.begin(), drawn.end());
    }
  }
  SetReference(std::move(table));
}

// The shown traces smoothed as the plot draws them.
void SpectrumView::Smoothen() {
  // At 0 the copies are left as they were; Drawn does not read them then.
  if (smoothing_ == 0) return;
  for (const int c : traces_.Shown()) {
    smoother_.Smooth(traces_.Live(c), smoothing_, smoothed_[c][0]);
    smoother_.Smooth(traces_.Average(c), smoothing_, smoothed_[c][1]);
  }
}

// Returns a view of storage held by traces_ or smoothed_, so it goes stale when either changes.
std::span<const float> SpectrumView::Drawn(int curve, bool average) const {
  if (smoothing_ == 0) return average ? traces_.Average(curve) : traces_.Live(curve);
  return smoothed_[curve][average ? 1 : 0];
}

// Like SetMaxHold, SetChannelView and ResetHolds, it alters the traces first and leaves it to
// TracesChanged how much is drawn anew.
void SpectrumView::SetAveraging(Averaging averaging) {
  traces_.SetAveraging(averaging);
  TracesChanged();
}

void SpectrumView::SetMaxHold(bool on) {
  traces_.SetMaxHold(on);
  TracesChanged();
}

void SpectrumView::SetChannelView(ChannelView view) {
  traces_.SetChannelView(view);
  TracesChanged();
}

void SpectrumView::ResetHolds() {
  traces_.Reset();
  TracesChanged();
}

void SpectrumView::TracesChanged() {
  const int bins = traces_.Bins();
  // Markers are bin numbers: after a change from 4097 bins to 1025, one at bin 2000 would point
  // past the spectrum. If either does, both go.
  if ((markers_[0] >= bins || markers_[1] >= bins) && (markers_[0] >= 0 || markers_[1] >= 0)) {
    ClearMarkers();
  }
  Smoothen();
  AxisMayHaveChanged();
  // The legend is part of the layer, so a change in it needs more than the lines' rectangle.
  if (Legend() != layerLegend_) {
    Redraw();
  } else {
    PlotChanged();
  }
}

void SpectrumView::SetLevelRange(double bottomDb, double topDb) {
  if (!(topDb > bottomDb) || (bottomDb == bottomDb_ && topDb == topDb_)) return;
  bottomDb_ = bottomDb;
  topDb_ = topDb;
  Redraw();
}

void SpectrumView::SetLogarithmic(bool on) {
  if (on == logarithmic_) return;
  logarithmic_ = on;
  AxisMayHaveChanged();
}

void SpectrumView::SetReference(std::optional<TraceTable> reference) {
  reference_ = std::move(reference);
  // BuildLines keeps these positions while axis and point count match, so a new reference with as
  // many points at other frequencies would be drawn in the old places.
  referenceX_.clear();
  Redraw();  // the legend names it
}

void SpectrumView::SetHarmonics(bool on) {
  if (on == harmonics_) return;
  harmonics_ = on;
  PlotChanged();
}

void SpectrumView::SetUnit(const QString& unit) {
  if (unit == unit_) return;
  unit_ = unit;
  setToolTip(QStringLiteral("Levels in %1 over frequency; a click places a marker on the nearest "
                            "peak")
                 .arg(unit));
  // LayerMatches does not compare the unit, so the layer is dropped here.
  layer_ = QImage();  // drawn anew with it
  update();
}

void SpectrumView::SetFundamental(std::optional<double> hz, bool repaint, int channel) {
  // channel indexes fundamentals_, so values other than 0 and 1 are ignored.
  if (channel < 0 || channel > 1 || hz == fundamentals_[channel]) return;
  fundamentals_[channel] = hz;
  if (harmonics_ && repaint) PlotChanged();
}

// The channels the shown curves stand for: L and R, or the one (L for the mixes).
std::vector<int> SpectrumView::ShownChannels() const {
  std::vector<int> channels;
  for (const int c : traces_.Shown()) {
    // Curves 0 and 1 give {0, 1}; curve 2 or 3 alone gives {0}.
    const int channel = c == 1 ? 1 : 0;
    if (std::find(channels.begin(), channels.end(), channel) == channels.end()) {
      channels.push_back(channel);
    }
  }
  return channels;
}

// Markers and their readings belong to the first curve shown; -1 if there is none.
int SpectrumView::MarkedCurve() const {
  return traces_.Shown().empty() ? -1 : traces_.Shown().front();
}

const std::vector<double>& SpectrumView::BinX() {
  const FrequencyAxis axis = Axis();
  // Found anew only when axis, bin spacing or count differ. The reference returned is to the
  // cache, which the next call may refill.
  if (!(binAxis_ == axis) || binHz_ != traces_.BinHz() ||
      binX_.size() != static_cast<std::size_t>(traces_.Bins())) {
    binX_ = BinPositions(axis, traces_.BinHz(), traces_.Bins());
    binAxis_ = axis;
    binHz_ = traces_.BinHz();
  }
  return binX_;
}

void SpectrumView::PlaceMarker(int marker, double x) {
  if (marker < 0 || marker > 1) return;
  const int curve = MarkedCurve();
  if (curve < 0) return;
  // The snap works on Primary, not on the smoothed copies, as ReadMarker does, so a marker's bin
  // and its reading agree. A negative result or the same bin leaves things as they are.
  const int bin = SnapToPeak(traces_.Primary(curve), BinX(), x, kSnapRadius);
  if (bin < 0 || bin == markers_[marker]) return;
  markers_[marker] = bin;
  PlotChanged();
  emit markersChanged();
}

void SpectrumView::ClearMarkers() {
  if (markers_[0] < 0 && markers_[1] < 0) return;
  markers_ = {-1, -1};
  // Ends a drag too, or the next move would place the marker again.
  dragging_ = -1;
  PlotChanged();
  emit markersChanged();
}

void SpectrumView::MarkerToPeak() {
  const int curve = MarkedCurve();
  if (curve < 0 || !(traces_.BinHz() > 0)) return;
  const std::span<const float> db = traces_.Primary(curve);
  // Bin 0 has no left neighbour to compare with, and bins under the axis are not shown: from 20 Hz
  // at 6 Hz a bin the search starts at bin 4, 24 Hz.
  const int from = std::max(1, static_cast<int>(std::ceil(Axis().lowHz / traces_.BinHz())));
  int best = -1;
  for (int k = from; k + 1 < static_cast<int>(db.size()); ++k) {
    // Strictly above the left and at least equal to the right, so a flat top counts once, at its
    // first bin: -50, -40, -40, -50 gives the first -40. Of equal peaks the lowest in frequency
    // wins.
    if (db[k] > db[k - 1] && db[k] >= db[k + 1] && (best < 0 || db[k] > db[best])) best = k;
  }
  if (best < 0 || best == markers_[0]) return;
  markers_[0] = best;
  PlotChanged();
  emit markersChanged();
}

std::optional<SpectrumView::MarkerReading> SpectrumView::ReadMarker(int marker) const {
  const int curve = MarkedCurve();
  if (curve < 0 || marker < 0 || marker > 1) return std::nullopt;
  const std::span<const float> db = traces_.Primary(curve);
  const int bin = markers_[marker];
  if (bin < 0 || bin >= static_cast<int>(db.size())) return std::nullopt;
  // Starts from the bin itself, such as bin 100 at 10 Hz a bin for 1000 Hz; a peak interpolated
  // between bins replaces both values if one is found.
  MarkerReading reading{curve, bin * traces_.BinHz(), db[bin], false};
  if (const auto peak = measure::InterpolatedPeak(db, traces_.BinHz(), window_, bin)) {
    reading.hz = peak->hz;
    reading.db = peak->dbfs;
  }
  reading.below = reading.db < bottomDb_;
  return reading;
}

QStringList SpectrumView::MarkerTexts() const {
  QStringList texts;
  std::array<std::optional<MarkerReading>, 2> readings = {ReadMarker(0), ReadMarker(1)};
  for (int m = 0; m < 2; ++m) {
    // The number shown is that of the marker, so marker 2 alone still reads as 2; the difference
    // needs both.
    if (!readings[m]) continue;
    const std::string curve = traces_.CurveName(readings[m]->curve);
    const char* trace = traces_.averaging() != Averaging::kOff ? "average" : "live";
    const QString name = ToQString(curve.empty() ? trace : curve + " " + trace);
    texts.append(
        QString::number(m + 1) + QStringLiteral("  ") + name + QStringLiteral("  ") +
        ToQString(MarkerText(readings[m]->hz, readings[m]->db, bottomDb_, unit_.toStdString())));
  }
  if (readings[0] && readings[1]) {
    texts.append(
        ToQString(DeltaText(readings[0]->hz, readings[0]->db, readings[1]->hz, readings[1]->db)));
  }
  return texts;
}

QString SpectrumView::PointerText() const {
  if (!pointerX_ || traces_.Empty()) return QString();
  const double hz = Axis().Hz(*pointerX_);
  // The frequency shown is the pointer's own, the levels are those of the nearest bin: 1003 Hz at
  // 10 Hz a bin reads bin 100.
  const int bin = static_cast<int>(std::lround(hz / traces_.BinHz()));
  if (!(hz >= 0) || bin < 0 || bin >= traces_.Bins()) return QString();
  QString text = QString::number(hz, 'f', 1) + QStringLiteral(" Hz");
  const bool averaging = traces_.averaging() != Averaging::kOff;
  for (const int c : traces_.Shown()) {
    // As drawn, smoothing included, unlike the markers.
    const std::span<const float> db = Drawn(c, averaging);
    if (bin >= static_cast<int>(db.size())) continue;
    const std::string name = traces_.CurveName(c);
    text += QStringLiteral("  ") + (name.empty() ? QString() : ToQString(name) + QLatin1Char(' '));
    text += db[bin] < bottomDb_ ? QStringLiteral("<") + ToQString(LevelLabel(bottomDb_))
                                : QString::number(db[bin], 'f', 1);
  }
  return text + QLatin1Char(' ') + unit_;
}

void SpectrumView::ShowPointer(std::optional<double> x) {
  if (x == pointerX_) return;
  pointerX_ = x;
  PlotChanged();
}

namespace {

// The longest name the legend shows, in characters, its "…" included.
constexpr std::size_t kLegendNameChars = 40;

// A trace's name from a file as the legend shows it: control characters (C0, DEL, C1), which
// would draw as nothing or as boxes, as the replacement character, and a long name cut.
QString LegendName(const std::string& name) {
  // In UTF-32 one element is one code point, so the cut cannot split a surrogate pair. A name of
  // 50 becomes 39 and the ellipsis.
  std::u32string text = ToQString(name).toStdU32String();
  for (char32_t& c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U'\uFFFD';
  }
  if (text.size() > kLegendNameChars) {
    text.resize(kLegendNameChars - 1);
    text += U'\u2026';
  }
  return QString::fromStdU32String(text);
}

}  // namespace

QStringList SpectrumView::LegendNames() const {
  QStringList names;
  for (const LegendEntry& entry : Legend()) names.append(entry.name);
  return names;
}

// The numbers are PenOf's kinds. L and R with averaging and max hold make six entries, live,
// average and max for L and then for R, with the references last. LayerMatches and TracesChanged
// compare this list with the layer's, so whatever alters an entry brings a new layer.
std::vector<SpectrumView::LegendEntry> SpectrumView::Legend() const {
  std::vector<LegendEntry> legend;
  const auto joined = [](const std::string& curve, const char* kind) {
    return curve.empty() ? QString::fromLatin1(kind)
                         : ToQString(curve) + QLatin1Char(' ') + QString::fromLatin1(kind);
  };
  for (const int c : traces_.Shown()) {
    const std::string name = traces_.CurveName(c);
    const bool averaging = traces_.averaging() != Averaging::kOff;
    legend.push_back({joined(name, "live"), averaging ? Dimmed(CurveColor(c)) : CurveColor(c), 0});
    if (averaging) {
      legend.push_back({joined(name, "average"), CurveColor(c), 1});
    }
    if (traces_.maxHold()) legend.push_back({joined(name, "max"), CurveColor(c), 2});
  }
  if (reference_) {
    for (std::size_t r = 0; r < reference_->names.size(); ++r) {
      legend.push_back({LegendName(ReferenceName(reference_->names[r])),
                        ReferenceColor(reference_->names[r], r), 3});
    }
  }
  return legend;
}

// Covers the size, both axes and the legend, as DrawLayer noted them; a change in anything else
// the layer shows must drop it explicitly.
bool SpectrumView::LayerMatches() const {
  const double dpr = devicePixelRatioF();
  return !layer_.isNull() && layer_.devicePixelRatio() == dpr &&
         layer_.size() == (QSizeF(size()) * dpr).toSize() && layerAxis_ == Axis() &&
         layerLevels_ == Levels() && layerLegend_ == Legend();
}

void SpectrumView::DrawLayer() {
  const double dpr = devicePixelRatioF();
  layer_ = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
  layer_.setDevicePixelRatio(dpr);
  // Noted first and then drawn from, so that the layer and what LayerMatches compares cannot
  // differ.
  layerAxis_ = Axis();
  layerLevels_ = Levels();
  layerLegend_ = Legend();
  const QRect plot = PlotRect();
  const FrequencyAxis& axis = layerAxis_;
  const LevelAxis& levels = layerLevels_;

  QPainter painter(&layer_);
  painter.fillRect(rect(), kViewBackground);
  const QFont font = AxisFont();
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const double lineHeight = metrics.height();

  // Frequencies: minor lines, then major ones over them, and the labels under the plot.
  const double step =
      axis.logarithmic ? 0 : LinearLabelStep(axis, metrics.horizontalAdvance("00.0k") + 12);
  const std::vector<GridLine> grid = FrequencyGrid(axis, step);
  for (const bool major : {false, true}) {
    painter.setPen(QPen(major ? kGridMajor : kGridMinor, 1));
    for (const GridLine& line : grid) {
      if (line.major != major) continue;
      const double x = std::floor(axis.X(line.hz));
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
  }
  painter.setPen(kLabel);
  const auto widthOf = [&](const std::string& text) {
    return metrics.horizontalAdvance(ToQString(text));
  };
  // A label at the right end may run past the plot into the margin, by all but 2 pixels of it.
  const double overhang = PlotMargins().right - 2;
  for (const double hz : FrequencyLabels(axis, grid, widthOf, 8, overhang)) {
    const QString text = ToQString(FrequencyLabel(hz));
    const double x = std::floor(axis.X(hz)) + 0.5;
    const double w = metrics.horizontalAdvance(text);
    painter.drawText(QPointF(x - w / 2, plot.bottom() + 4 + metrics.ascent()), text);
  }

  // Levels: a line and a label at each labelled level.
  for (const double db : LevelLabels(levels, lineHeight * 1.8)) {
    const double y = std::floor(levels.Y(db));
    painter.setPen(QPen(kGridMajor, 1));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(kLabel);
    const QRectF box(0, y - lineHeight / 2, plot.left() - 6, lineHeight);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, ToQString(LevelLabel(db)));
  }
  painter.setPen(QPen(kGridMajor, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(plot.adjusted(0, 0, -1, -1));

  // The legend over the plot, the unit above the level labels.
  const double baseline = (LegendHeight() - lineHeight) / 2 + metrics.ascent();
  painter.setPen(kLabel);
  const QString& unit = unit_;
  painter.drawText(QPointF(plot.left() - 6 - metrics.horizontalAdvance(unit), baseline), unit);
  const QString hz = QStringLiteral("Hz");
  // Clear of the first frequency's label, centred on the plot's left edge.
  painter.drawText(QPointF(plot.left() - 12 - metrics.horizontalAdvance(hz),
                           plot.bottom() + 4 + metrics.ascent()),
                   hz);
  // Entries are laid end to end: with a name 30 pixels wide, the next sample starts 16 + 4 + 30 +
  // 14 = 64 pixels further.
  double x = plot.left();
  const double middle = std::floor(LegendHeight() / 2.0);
  for (const LegendEntry& entry : layerLegend_) {
    painter.setPen(PenOf(entry.color, entry.kind));
    painter.drawLine(QPointF(x, middle), QPointF(x + kLegendLine, middle));
    x += kLegendLine + 4;
    painter.setPen(kLabel);
    painter.drawText(QPointF(x, baseline), entry.name);
    x += metrics.horizontalAdvance(entry.name) + kLegendGap;
  }
}

void SpectrumView::resizeEvent(QResizeEvent*) {
  // A new height alone leaves the frequency axis as it was; LayerMatches sees that at the paint.
  AxisMayHaveChanged();
}

void SpectrumView::AddLine(std::span<const float> db, std::span<const double> x, const QPen& pen) {
  const QRect plot = PlotRect();
  ReduceTrace(db, x, plot.left(), plot.right(), points_);
  if (points_.size() < 2) return;
  // lines_ only grows; lineCount_ says how many are in use, and cleared point lists keep their
  // memory for the next frame.
  if (lines_.size() <= lineCount_) lines_.emplace_back();
  Line& line = lines_[lineCount_++];
  line.pen = pen;
  line.points.clear();
  const LevelAxis levels = Levels();
  // Held 2 pixels outside the plot, so levels off the scale run beyond paintEvent's clip and draw
  // no false line along the edge. A NaN goes under the bottom.
  const double low = plot.top() - 2, high = plot.bottom() + 2;
  double top = high, bottom = low;
  for (const TracePoint& p : points_) {
    const double y = levels.Y(p.db);
    line.points.emplace_back(p.x, std::isnan(y) ? high : std::clamp(y, low, high));
    top = std::min(top, line.points.back().y());
    bottom = std::max(bottom, line.points.back().y());
  }
  const double margin = pen.widthF() + 1;
  linesRect_ |= QRectF(QPointF(line.points.front().x() - margin, top - margin),
                       QPointF(line.points.back().x() + margin, bottom + margin))
                    .toAlignedRect();
}

// Lays out every line the plot shows, back to front, and where they and the markers lie.
void SpectrumView::BuildLines() {
  // Later lines cover earlier ones: references first, then for each curve max, live and average.
  lineCount_ = 0;
  linesRect_ = QRect();
  if (reference_ && !reference_->Empty()) {
    const FrequencyAxis axis = Axis();
    if (!(referenceAxis_ == axis) || referenceX_.size() != reference_->hz.size()) {
      referenceX_.clear();
      for (const double hz : reference_->hz) referenceX_.push_back(axis.X(hz));
      referenceAxis_ = axis;
    }
    for (std::size_t r = 0; r < reference_->levels.size(); ++r) {
      AddLine(reference_->levels[r], referenceX_,
              PenOf(ReferenceColor(reference_->names[r], r), 3));
    }
  }
  const std::vector<double>& x = BinX();
  const std::vector<int>& shown = traces_.Shown();
  for (const int c : shown) {
    const QColor color = CurveColor(c);
    // R over the same trace of L would hide it: R is dashed where they are the same.
    const bool overL = c == 1 && std::find(shown.begin(), shown.end(), 0) != shown.end();
    // Sample for sample equal, as with the same signal in both channels; the dashes let L show
    // through.
    const auto same = [&](std::span<const float> a, std::span<const float> b) {
      return overL && !a.empty() && std::equal(a.begin(), a.end(), b.begin(), b.end());
    };
    const auto styled = [](QPen pen, bool dashed) {
      if (dashed) pen.setStyle(Qt::DashLine);
      return pen;
    };
    if (const auto max = traces_.Max(c); !max.empty()) AddLine(max, x, PenOf(color, 2));
    const auto average = Drawn(c, true);
    const auto live = Drawn(c, false);
    AddLine(live, x,
            styled(PenOf(average.empty() ? color : Dimmed(color), 0), same(live, Drawn(0, false))));
    if (!average.empty()) {
      AddLine(average, x, styled(PenOf(color, 1), same(average, Drawn(0, true))));
    }
  }
  // With no painter the three add where they would draw, so the rectangle comes from the same
  // geometry as the picture. The cut to the plot keeps updates off the margins.
  QRegion overlays;
  DrawHarmonics(nullptr, &overlays);
  DrawMarkers(nullptr, &overlays);
  DrawPointer(nullptr, &overlays);
  linesRect_ = (linesRect_ | overlays.boundingRect()) & PlotRect();
  linesValid_ = true;
}

std::vector<SpectrumView::HarmonicLabel> SpectrumView::HarmonicLabels() const {
  std::vector<HarmonicLabel> labels;
  if (!harmonics_) return labels;
  const FrequencyAxis axis = Axis();
  const QRect plot = PlotRect();
  const QFontMetricsF metrics(AxisFont());
  std::vector<HarmonicLabel> wanted;
  for (const int channel : ShownChannels()) {
    const std::optional<double> f0 = fundamentals_[channel];
    if (!f0 || !(*f0 > 0)) continue;
    // Stops at the axis's top: with a fundamental of 3000 Hz and 24000 Hz at the top, the 8th is
    // the last.
    for (int k = 1; k <= kHarmonics && k * *f0 <= axis.highHz; ++k) {
      const double x = std::floor(axis.X(k * *f0));
      if (x < plot.left()) continue;
      const double w = metrics.horizontalAdvance(QString::number(k));
      wanted.push_back({channel, k, QRectF(x + 3, plot.top() + 2, w, metrics.height())});
    }
  }
  // Both channels' numbers compete for one row. The sort is stable, so at equal places the channel
  // listed first stays ahead and gets the room.
  std::stable_sort(
      wanted.begin(), wanted.end(),
      [](const HarmonicLabel& a, const HarmonicLabel& b) { return a.rect.left() < b.rect.left(); });
  // From the left, each number that keeps its gap to the one before and stays in the plot.
  double free = plot.left();
  for (const HarmonicLabel& label : wanted) {
    // A number at 103 that is 6 wide ends at 109 and moves free to 113, so one at 111 is left out;
    // its line is still drawn.
    if (label.rect.left() < free || label.rect.right() > plot.right() - 1) continue;
    labels.push_back(label);
    free = label.rect.right() + kHarmonicGap;
  }
  return labels;
}

// Draws the harmonic markers with `painter`, or only adds where they lie to `region`.
void SpectrumView::DrawHarmonics(QPainter* painter, QRegion* region) {
  if (!harmonics_) return;
  const FrequencyAxis axis = Axis();
  const QRect plot = PlotRect();
  const std::vector<int> channels = ShownChannels();
  // One channel alone has the harmonics' own colour; two need their curves' colours to be told
  // apart.
  const auto colorOf = [&](int channel) {
    return channels.size() > 1 ? CurveColor(channel) : kHarmonic;
  };
  for (const int channel : channels) {
    const std::optional<double> f0 = fundamentals_[channel];
    if (!f0 || !(*f0 > 0)) continue;
    for (int k = 1; k <= kHarmonics && k * *f0 <= axis.highHz; ++k) {
      const double x = std::floor(axis.X(k * *f0));
      if (x < plot.left()) continue;
      // A pixel to either side of the line, so that an update clears it fully.
      if (region != nullptr) *region += QRectF(x - 1, plot.top(), 3, plot.height()).toAlignedRect();
      if (painter != nullptr) {
        painter->setPen(QPen(colorOf(channel), 1, Qt::DotLine));
        painter->drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
      }
    }
  }
  const QFontMetricsF metrics(AxisFont());
  if (painter != nullptr) painter->setFont(AxisFont());
  for (const HarmonicLabel& label : HarmonicLabels()) {
    if (region != nullptr) *region += label.rect.toAlignedRect().adjusted(-1, -1, 1, 1);
    if (painter != nullptr) {
      painter->setPen(colorOf(label.channel));
      painter->drawText(QPointF(label.rect.left(), label.rect.top() + metrics.ascent()),
                        QString::number(label.harmonic));
    }
  }
}

// Draws the readout under the pointer with `painter`, or only adds where it lies to `region`.
void SpectrumView::DrawPointer(QPainter* painter, QRegion* region) {
  const QString text = PointerText();
  if (text.isEmpty()) return;
  const QRect plot = PlotRect();
  const QFontMetricsF metrics(AxisFont());
  const QRectF box(plot.left() + 6, plot.bottom() - 6 - metrics.height() - 6,
                   metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
  if (region != nullptr) *region += box.toAlignedRect().adjusted(-1, -1, 1, 1);
  if (painter == nullptr) return;
  painter->setFont(AxisFont());
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(0, 0, 0, 180));
  painter->drawRect(box);
  painter->setPen(kLabel);
  painter->drawText(QPointF(box.left() + 6, box.top() + 3 + metrics.ascent()), text);
}

QRectF SpectrumView::MarkerBox() const {
  const QStringList texts = MarkerTexts();
  if (texts.isEmpty()) return QRectF();
  const QFontMetricsF metrics(AxisFont());
  double widest = 0;
  for (const QString& t : texts) widest = std::max(widest, metrics.horizontalAdvance(t));
  const QRect plot = PlotRect();
  // Under the row of the harmonics' numbers.
  const double top = plot.top() + 2 + metrics.height() + 4;
  return QRectF(plot.right() - 8 - widest - 12, top, widest + 12,
                metrics.height() * texts.size() + 8);
}

// Draws the markers and their readouts with `painter`, or only adds where they lie to `region`.
void SpectrumView::DrawMarkers(QPainter* painter, QRegion* region) {
  const int curve = MarkedCurve();
  if (curve < 0) return;
  const std::span<const float> db = traces_.Primary(curve);
  const std::vector<double>& x = BinX();
  const LevelAxis levels = Levels();
  const QRect plot = PlotRect();
  const QFontMetricsF metrics(AxisFont());
  if (painter != nullptr) painter->setFont(AxisFont());
  for (int m = 0; m < 2; ++m) {
    const int bin = markers_[m];
    if (bin < 0 || bin >= static_cast<int>(db.size())) continue;
    const double y = std::clamp(levels.Y(db[bin]), static_cast<double>(plot.top()),
                                static_cast<double>(plot.bottom()));
    // A triangle pointing at the level, with the marker's number beyond it: above the level,
    // or under it where there is no room above.
    const QPointF tip(std::floor(x[bin]) + 0.5, std::floor(y));
    // y grows downwards, so -1 is above. With a line height of 16, a tip under 26 pixels from the
    // plot's top has no room above, and triangle and number go below.
    const double side = tip.y() - plot.top() < 10 + metrics.height() ? 1 : -1;
    const QString number = QString::number(m + 1);
    const double baseline =
        side < 0 ? tip.y() - 10 - metrics.descent() : tip.y() + 10 + metrics.ascent();
    if (region != nullptr) {
      // Covers the triangle, the gap and the number beyond it, with 2 pixels to spare.
      const double reach = 12 + metrics.height();
      *region += QRectF(tip.x() - 8, side < 0 ? tip.y() - reach : tip.y() - 1, 16, reach + 2)
                     .toAlignedRect();
    }
    if (painter == nullptr) continue;
    const QPointF triangle[3] = {tip, tip + QPointF(-5, 8 * side), tip + QPointF(5, 8 * side)};
    painter->setPen(Qt::NoPen);
    painter->setBrush(kMarker);
    painter->drawPolygon(triangle, 3);
    painter->setPen(kMarker);
    painter->drawText(QPointF(tip.x() - metrics.horizontalAdvance(number) / 2, baseline), number);
  }
  const QStringList texts = MarkerTexts();
  if (texts.isEmpty()) return;
  const double lineHeight = metrics.height();
  const QRectF box = MarkerBox();
  if (region != nullptr) *region += box.toAlignedRect().adjusted(-1, -1, 1, 1);
  if (painter == nullptr) return;
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(0, 0, 0, 180));
  painter->drawRect(box);
  painter->setPen(kMarker);
  for (int i = 0; i < texts.size(); ++i) {
    painter->drawText(QPointF(box.left() + 6, box.top() + 4 + i * lineHeight + metrics.ascent()),
                      texts[i]);
  }
}

void SpectrumView::paintEvent(QPaintEvent* event) {
  if (!LayerMatches()) {
    const bool hadLayer = !layer_.isNull();
    DrawLayer();
    linesValid_ = false;
    // A partial paint would leave the old layer on the rest of the widget, so the whole is asked
    // for. A first layer has nothing old to replace.
    if (hadLayer && event->region() != QRegion(rect())) update();
  }
  // After the layer, whose change makes the lines out of date.
  if (!linesValid_) BuildLines();
  QPainter painter(this);
  CopyLayer(painter, layer_, event->region());
  // One pixel in on each side keeps the traces off the plot's frame.
  painter.setClipRect(PlotRect().adjusted(1, 1, -1, -1));
  painter.setBrush(Qt::NoBrush);
  for (std::size_t i = 0; i < lineCount_; ++i) {
    painter.setPen(lines_[i].pen);
    painter.drawPolyline(lines_[i].points.data(), static_cast<int>(lines_[i].points.size()));
  }
  DrawHarmonics(&painter, nullptr);
  DrawMarkers(&painter, nullptr);
  DrawPointer(&painter, nullptr);
  // What is on the screen now; the next PlotChanged joins it to the new rectangle so that the old
  // lines are erased.
  shownRect_ = linesRect_;
}

void SpectrumView::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (event->button() != Qt::LeftButton || !PlotRect().contains(at.toPoint())) {
    QWidget::mousePressEvent(event);
    return;
  }
  // A marker near the pointer is taken up; else the first one not placed is placed, or the
  // nearer one moves.
  const std::vector<double>& x = BinX();
  int nearest = -1;
  double distance = 0;
  for (int m = 0; m < 2; ++m) {
    if (markers_[m] < 0 || markers_[m] >= static_cast<int>(x.size())) continue;
    const double d = std::abs(x[markers_[m]] - at.x());
    if (nearest < 0 || d < distance) {
      nearest = m;
      distance = d;
    }
  }
  // The marker is only taken hold of here; it moves with the first mouse move.
  if (nearest >= 0 && distance <= kSnapRadius) {
    dragging_ = nearest;
    return;
  }
  // With no marker the click places the first, with one the other, and with both the nearer jumps
  // to the click. The drag goes on with it.
  const int marker = markers_[0] < 0 ? 0 : markers_[1] < 0 ? 1 : nearest;
  PlaceMarker(marker, at.x());
  dragging_ = marker;
}

void SpectrumView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // A pointer outside the plot hides the readout, though a drag goes on there by x alone.
  ShowPointer(PlotRect().contains(at.toPoint()) ? std::optional<double>(at.x()) : std::nullopt);
  if (dragging_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    PlaceMarker(dragging_, at.x());
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void SpectrumView::leaveEvent(QEvent* event) {
  // No move event comes once the pointer has left, so the readout is cleared here.
  ShowPointer(std::nullopt);
  QWidget::leaveEvent(event);
}

void SpectrumView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = -1;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace analysis
