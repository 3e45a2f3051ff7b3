#include "analysis/BandsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/Look.h"
#include "analysis/MeterDrawing.h"
#include "analysis/model/Meters.h"
#include "analysis/model/VerdictText.h"

namespace analysis {

namespace {

constexpr int kPad = 6;
constexpr int kGap = 2;  // between bands' bars
// The level range: dB SPL calibrated, dBFS not.
constexpr double kSplLow = 0, kSplHigh = 120;
constexpr double kFsLow = -120, kFsHigh = 0;

bool SameBands(const std::vector<measure::Band>& a, const std::vector<measure::Band>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const measure::Band& x, const measure::Band& y) { return x.midHz == y.midHz; });
}

}  // namespace

BandsView::BandsView(ViewHost& host, QWidget* parent) : View(parent), host_(host) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMouseTracking(true);
  setAccessibleName(QStringLiteral("Bands"));
  FractionBox = new QComboBox(this);
  FractionBox->addItem(QStringLiteral("1/1 octave"), 1);
  FractionBox->addItem(QStringLiteral("1/3 octave"), 3);
  FractionBox->setCurrentIndex(1);
  WeightingBox = new QComboBox(this);
  for (const char w : {'A', 'C', 'Z'}) {
    WeightingBox->addItem(QStringLiteral("%1 weighted").arg(QLatin1Char(w)), QChar(w));
  }
  WeightingBox->setCurrentIndex(2);
  MaxHoldBox = new QCheckBox(QStringLiteral("Max hold"), this);
  for (QWidget* w : std::initializer_list<QWidget*>{FractionBox, WeightingBox, MaxHoldBox}) {
    w->setFocusPolicy(Qt::TabFocus);
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(PlotMargins().left, kPad, kPad, 0);
  row->setSpacing(6);
  row->addWidget(FractionBox);
  row->addWidget(WeightingBox);
  row->addWidget(MaxHoldBox);
  row->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(row);
  layout->addStretch(1);
  for (QComboBox* box : {FractionBox, WeightingBox}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] {
      AskForBands();
      emit settingsChanged();
    });
  }
  connect(MaxHoldBox, &QCheckBox::toggled, this, [this] {
    max_.clear();  // the maximum starts when it is turned on
    update();
    emit settingsChanged();
  });
}

QSize BandsView::minimumSizeHint() const {
  const int controls = FractionBox->sizeHint().height() + kPad;
  const int text = QFontMetrics(AxisFont()).height();
  return QSize(300, controls + 2 * text + 70);
}

int BandsView::Fraction() const {
  return FractionBox->currentData().toInt();
}

char BandsView::Weighting() const {
  return WeightingBox->currentData().toChar().toLatin1();
}

void BandsView::SetFraction(int bands) {
  const int i = FractionBox->findData(bands);
  if (i >= 0) FractionBox->setCurrentIndex(i);
}

void BandsView::SetWeighting(char weighting) {
  const int i = WeightingBox->findData(QChar(weighting));
  if (i >= 0) WeightingBox->setCurrentIndex(i);
}

void BandsView::SetMaxHold(bool on) {
  MaxHoldBox->setChecked(on);
}

bool BandsView::MaxHold() const {
  return MaxHoldBox->isChecked();
}

void BandsView::AskForBands() {
  if (isVisible()) host_.SetBands(Fraction(), Weighting());
}

void BandsView::showEvent(QShowEvent* event) {
  View::showEvent(event);
  if (!event->spontaneous()) host_.SetBands(Fraction(), Weighting());
}

void BandsView::hideEvent(QHideEvent* event) {
  View::hideEvent(event);
  if (!event->spontaneous()) host_.SetBands(0, Weighting());
}

void BandsView::Feed(const MeasuredFrame& frame) {
  if (!frame.hasReadings) return;
  const std::vector<measure::Band>* bands = frame.bands ? frame.bands.get() : frame.live.bands;
  if (bands == nullptr) {
    bands_.reset();
    levels_.clear();
    max_.clear();
    update();
    return;
  }
  if (!bands_ || !SameBands(*bands_, *bands)) {
    bands_ = frame.bands ? frame.bands : std::make_shared<const std::vector<measure::Band>>(*bands);
    max_.clear();
    hovered_ = -1;
  }
  if (frame.live.calibrated != calibrated_) max_.clear();  // another scale
  calibrated_ = frame.live.calibrated;
  levels_ = frame.live.bandLevels;
  for (std::vector<std::optional<double>>& channel : levels_) channel.resize(bands_->size());
  if (MaxHold()) {
    max_.resize(levels_.size(), std::vector<std::optional<double>>(bands_->size()));
    for (std::size_t c = 0; c < levels_.size(); ++c) {
      for (std::size_t b = 0; b < bands_->size(); ++b) {
        const std::optional<double>& l = levels_[c][b];
        std::optional<double>& m = max_[c][b];
        if (l && (!m || *l > *m)) m = l;
      }
    }
  }
  update();
}

QString BandsView::Unit() const {
  return calibrated_ ? QStringLiteral("dB SPL") : QStringLiteral("dBFS");
}

QStringList BandsView::Labels() const {
  QStringList labels;
  if (bands_) {
    for (const measure::Band& b : *bands_) labels << QString::fromStdString(b.nominal);
  }
  return labels;
}

QRect BandsView::PlotRect() const {
  const HorizontalMargins m = PlotMargins();
  const int text = QFontMetrics(AxisFont()).height();
  const int top = FractionBox->geometry().bottom() + 1 + text + 6;
  return QRect(m.left, top, std::max(2, width() - m.left - m.right),
               std::max(2, height() - top - text - 6));
}

LevelAxis BandsView::Levels() const {
  const QRect plot = PlotRect();
  return LevelAxis{calibrated_ ? kSplHigh : kFsHigh, calibrated_ ? kSplLow : kFsLow,
                   static_cast<double>(plot.top()), static_cast<double>(plot.height() - 1)};
}

// The columns a channel's bar in a band takes: its share of the band's slot, less a gap.
std::pair<int, int> BandsView::Columns(int channel, int band) const {
  const QRect plot = PlotRect();
  const double slot = static_cast<double>(plot.width()) / std::max(1, Bands());
  const int channels = std::max(1, static_cast<int>(levels_.size()));
  const double width = std::max(1.0, (slot - kGap) / channels);
  const double left = plot.left() + band * slot + kGap / 2.0 + channel * width;
  return {static_cast<int>(std::lround(left)),
          std::max(static_cast<int>(std::lround(left)),
                   static_cast<int>(std::lround(left + width)) - 1)};
}

QRect BandsView::BarRect(int channel, int band) const {
  if (band < 0 || band >= Bands() || channel < 0 || channel >= static_cast<int>(levels_.size()))
    return QRect();
  const std::optional<double>& level = levels_[channel][band];
  if (!level) return QRect();
  const LevelAxis levels = Levels();
  const auto [left, right] = Columns(channel, band);
  const double y = std::clamp(levels.Y(*level), levels.top, levels.top + levels.height);
  return QRect(QPoint(left, static_cast<int>(std::lround(y))), QPoint(right, PlotRect().bottom()));
}

std::optional<double> BandsView::LevelOf(int channel, int band) const {
  if (channel < 0 || channel >= static_cast<int>(levels_.size()) || band < 0 ||
      band >= static_cast<int>(levels_[channel].size()))
    return std::nullopt;
  return levels_[channel][band];
}

std::optional<double> BandsView::MaxOf(int channel, int band) const {
  if (channel < 0 || channel >= static_cast<int>(max_.size()) || band < 0 ||
      band >= static_cast<int>(max_[channel].size()))
    return std::nullopt;
  return max_[channel][band];
}

int BandsView::BandAt(double x) const {
  const QRect plot = PlotRect();
  if (Bands() == 0 || x < plot.left() || x > plot.right()) return -1;
  return std::clamp(static_cast<int>((x - plot.left()) * Bands() / plot.width()), 0, Bands() - 1);
}

QString BandsView::ReadoutText() const {
  if (hovered_ < 0 || hovered_ >= Bands()) return QString();
  QString text = Labels()[hovered_] + QStringLiteral(" Hz");
  const QStringList names = levels_.size() > 1
                                ? QStringList{QStringLiteral("L"), QStringLiteral("R")}
                                : QStringList{QString()};
  for (std::size_t c = 0; c < levels_.size() && c < 2; ++c) {
    text += QStringLiteral("  ");
    if (!names[static_cast<int>(c)].isEmpty())
      text += names[static_cast<int>(c)] + QLatin1Char(' ');
    text += ToQString(MeterLevelText(levels_[c][hovered_]));
    if (MaxHold()) {
      text += QStringLiteral(" (max %1)")
                  .arg(ToQString(MeterLevelText(MaxOf(static_cast<int>(c), hovered_))));
    }
  }
  return text + QLatin1Char(' ') + Unit();
}

void BandsView::mouseMoveEvent(QMouseEvent* event) {
  const int band = BandAt(event->position().x());
  if (band != hovered_) {
    hovered_ = band;
    update();
  }
  View::mouseMoveEvent(event);
}

void BandsView::leaveEvent(QEvent* event) {
  if (hovered_ >= 0) {
    hovered_ = -1;
    update();
  }
  View::leaveEvent(event);
}

// The labels that fit: every band's, else every so many, counted from 1 kHz so that it keeps its
// label (for thirds first every octave's).
int BandsView::LabelStep() const {
  if (Bands() == 0) return 1;
  const QFontMetrics metrics(AxisFont());
  int widest = 0;
  for (const QString& label : Labels()) widest = std::max(widest, metrics.horizontalAdvance(label));
  const double slot = static_cast<double>(PlotRect().width()) / Bands();
  const int base = Bands() > 12 ? 3 : 1;  // thirds: every octave's first
  for (int step = 1;; step = step == 1 && base == 3 ? 3 : step + base) {
    if (slot * step >= widest + 6 || step >= Bands()) return step;
  }
}

QStringList BandsView::ShownLabels() const {
  QStringList shown;
  if (!bands_) return shown;
  const int step = LabelStep();
  int thousand = 0;
  for (int b = 0; b < Bands(); ++b) {
    if (std::abs((*bands_)[b].midHz - 1000) < 1) thousand = b;
  }
  const QStringList labels = Labels();
  for (int b = 0; b < Bands(); ++b) {
    shown << (((b - thousand) % step + step) % step == 0 ? labels[b] : QString());
  }
  return shown;
}

ViewSettings BandsView::Settings() const {
  return {
      {QStringLiteral("Fraction"), QString::number(Fraction())},
      {QStringLiteral("Weighting"), QString(QLatin1Char(Weighting()))},
      {QStringLiteral("MaxHold"), MaxHold() ? QStringLiteral("true") : QStringLiteral("false")}};
}

void BandsView::RestoreSettings(const std::function<QString(const QString&)>& load) {
  const QString fraction = load(QStringLiteral("Fraction"));
  if (fraction == QLatin1String("1") || fraction == QLatin1String("3"))
    SetFraction(fraction.toInt());
  const QString weighting = load(QStringLiteral("Weighting"));
  if (weighting.size() == 1 && QStringLiteral("ACZ").contains(weighting[0]))
    SetWeighting(weighting[0].toLatin1());
  const QString hold = load(QStringLiteral("MaxHold"));
  if (hold == QLatin1String("true") || hold == QLatin1String("false"))
    SetMaxHold(hold == QLatin1String("true"));
}

void BandsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kViewBackground);
  const QRect plot = PlotRect();
  const LevelAxis levels = Levels();
  const QFont font = AxisFont();
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const int lineHeight = metrics.height();

  // The grid and the levels' labels, as the spectrum has them.
  DrawLevelGrid(painter, plot, levels, lineHeight, 1.6, 6);
  painter.setPen(kLabel);
  const QRect header(plot.left(), plot.top() - lineHeight - 4, plot.width(), lineHeight);
  painter.drawText(QRect(0, header.top(), plot.left() - 6, lineHeight),
                   Qt::AlignRight | Qt::AlignVCenter, Unit());
  painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, ReadoutText());

  // The bars, each channel's in its colour, and the max hold's marks.
  for (int c = 0; c < static_cast<int>(levels_.size()); ++c) {
    const QColor color = CurveColor(c);
    for (int b = 0; b < Bands(); ++b) {
      const QRect bar = BarRect(c, b);
      if (!bar.isEmpty()) painter.fillRect(bar, b == hovered_ ? color.lighter(130) : color);
      if (const std::optional<double> m = MaxOf(c, b)) {
        const auto [left, right] = Columns(c, b);
        const double y = std::clamp(levels.Y(*m), levels.top, levels.top + levels.height);
        const int row = static_cast<int>(std::lround(y));
        painter.fillRect(QRect(QPoint(left, row), QPoint(right, row)), kMarker);
      }
    }
  }
  painter.setPen(QPen(kGridMajor, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(plot.adjusted(0, 0, -1, -1));

  // The labels that fit, each centred under its band.
  painter.setPen(kLabel);
  const QStringList shown = ShownLabels();
  const double slot = Bands() > 0 ? static_cast<double>(plot.width()) / Bands() : 0;
  for (int b = 0; b < shown.size(); ++b) {
    if (shown[b].isEmpty()) continue;
    const double x = plot.left() + (b + 0.5) * slot;
    const int w = metrics.horizontalAdvance(shown[b]);
    painter.drawText(QPointF(x - w / 2.0, plot.bottom() + 4 + metrics.ascent()), shown[b]);
  }
}

}  // namespace analysis
