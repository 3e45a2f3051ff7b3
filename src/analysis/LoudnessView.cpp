/*
 * Shows loudness readings against a chosen target as numbers, two bars and a history strip. Feed
 * copies a frame's readings into shown_, adds the short-term level to the history and has
 * ShowTexts format the texts, which paintEvent later draws. The controls hold the target:
 * TargetLufs and ToleranceLu read it from the boxes whenever it is needed, while the peak limit is
 * mirrored in truePeakLimit_. A change to shown_ or to the target must therefore be followed by
 * ShowTexts, or the texts no longer agree with the colours and bars, which are worked out at each
 * paint.
 */
#include "analysis/LoudnessView.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/Look.h"
#include "analysis/MeterDrawing.h"
#include "analysis/model/VerdictText.h"
#include "measuring/Record.h"

namespace analysis {

namespace {

constexpr int kPad = 6;
constexpr int kBarWidth = 20;
constexpr int kValuePixels = 16;
constexpr int kIntegratedPixels = 22;
constexpr double kOtherToleranceLu = 1;

// The targets' keys in the settings, in the order of LoudnessTargets(), then the other level's.
const char* const kTargetKeys[] = {"ebu-r128", "atsc-a85", "streaming-14", "streaming-16"};
constexpr const char* kOtherKey = "other";

// An empty reading gets its placeholder text alone, without a unit.
QString Level(std::optional<double> value, const char* unit) {
  const std::string text = MeterLevelText(value);
  return value ? ToQString(text) + QLatin1Char(' ') + QLatin1String(unit) : ToQString(text);
}

}  // namespace

LoudnessView::LoudnessView(ViewHost& host, QWidget* parent) : View(parent), host_(host) {
  // Qt then does not clear the widget before a paint, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  setAccessibleName(QStringLiteral("Loudness"));
  TargetBox = new QComboBox(this);
  for (const LoudnessTarget& t : LoudnessTargets()) {
    TargetBox->addItem(QString::fromUtf8(t.name));
  }
  TargetBox->addItem(QStringLiteral("Other"));
  TargetBox->setToolTip(QStringLiteral("The integrated loudness aimed at"));
  OtherBox = new QDoubleSpinBox(this);
  // RestoreSettings checks saved levels against the ranges set on this box and on LimitBox, so
  // narrowing one also makes it refuse older saved values.
  OtherBox->setRange(-60, 0);
  OtherBox->setDecimals(1);
  OtherBox->setSingleStep(0.5);
  OtherBox->setValue(-23);
  OtherBox->setSuffix(QStringLiteral(" LUFS"));
  OtherBox->hide();
  LimitBox = new QDoubleSpinBox(this);
  LimitBox->setRange(-20, 0);
  LimitBox->setDecimals(1);
  LimitBox->setSingleStep(0.5);
  LimitBox->setValue(truePeakLimit_);
  LimitBox->setPrefix(QStringLiteral("TP "));
  LimitBox->setSuffix(QStringLiteral(" dBTP"));
  LimitBox->setToolTip(QStringLiteral("The highest true peak allowed"));
  ResetButton = new QPushButton(QStringLiteral("Reset"), this);
  ResetButton->setToolTip(
      QStringLiteral("Loudness, and the sound level meter's Leq and maxima, "
                     "start again"));
  // With TabFocus the controls are reached by the Tab key, and clicking one is not meant to move
  // the keyboard focus to it.
  for (QWidget* w : std::initializer_list<QWidget*>{TargetBox, OtherBox, LimitBox, ResetButton}) {
    w->setFocusPolicy(Qt::TabFocus);
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(kPad, kPad, kPad, 0);
  row->setSpacing(4);
  row->addWidget(TargetBox);
  row->addWidget(OtherBox);
  row->addStretch(1);
  row->addWidget(LimitBox);
  row->addWidget(ResetButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(row);
  layout->addStretch(1);

  // The signals are connected only after the boxes have their first values, so filling them above
  // emits no settingsChanged. "Other" is the entry after the last target: with four targets it has
  // index 4, and only then is OtherBox shown.
  connect(TargetBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    const bool other = index >= static_cast<int>(LoudnessTargets().size());
    OtherBox->setVisible(other);
    ShowTexts();
    update();
    emit settingsChanged();
  });
  connect(OtherBox, &QDoubleSpinBox::valueChanged, this, [this] {
    ShowTexts();
    update();
    emit settingsChanged();
  });
  // The one place where truePeakLimit_ follows the box. No ShowTexts here, since no text contains
  // the limit: only the colour of the true peak depends on it, and that is chosen while painting.
  connect(LimitBox, &QDoubleSpinBox::valueChanged, this, [this](double limit) {
    truePeakLimit_ = limit;
    update();
    emit settingsChanged();
  });
  connect(ResetButton, &QPushButton::clicked, this, [this] { Reset(); });
  ShowTexts();
}

QSize LoudnessView::minimumSizeHint() const {
  const int controls = TargetBox->sizeHint().height() + kPad;
  // Has to match the rows in paintEvent: five in the value font and the integrated loudness in its
  // larger one.
  const int rows = 5 * QFontMetrics(ValueFont(kValuePixels)).height() +
                   QFontMetrics(ValueFont(kIntegratedPixels)).height();
  return QSize(std::max(240, TargetBox->sizeHint().width() + LimitBox->sizeHint().width() +
                                 ResetButton->sizeHint().width() + 3 * kPad + 8),
               controls + rows + 2 * kPad);
}

// An index outside the list selects "Other": with four targets, -1 and 9 both become 4. The level
// is set before the index so that the texts made on the index change already show it. For a listed
// target otherLufs is ignored and OtherBox keeps its value.
void LoudnessView::SetTarget(int index, double otherLufs) {
  const int targets = static_cast<int>(LoudnessTargets().size());
  if (index < 0 || index >= targets) {
    OtherBox->setValue(otherLufs);
    index = targets;
  }
  TargetBox->setCurrentIndex(index);
}

double LoudnessView::TargetLufs() const {
  const int i = TargetBox->currentIndex();
  const std::span<const LoudnessTarget> targets = LoudnessTargets();
  // No selection (-1) falls back to the other level, as "Other" does; ToleranceLu and Settings
  // treat it the same way.
  return i >= 0 && i < static_cast<int>(targets.size()) ? targets[i].lufs : OtherBox->value();
}

double LoudnessView::ToleranceLu() const {
  const int i = TargetBox->currentIndex();
  const std::span<const LoudnessTarget> targets = LoudnessTargets();
  return i >= 0 && i < static_cast<int>(targets.size()) ? targets[i].toleranceLu
                                                        : kOtherToleranceLu;
}

// Goes through the box, whose valueChanged handler updates truePeakLimit_; the box also bounds the
// value to -20..0 and rounds it to one decimal.
void LoudnessView::SetTruePeakLimit(double dbtp) {
  LimitBox->setValue(dbtp);
}

// The highest over the channels that have a reading: -3.2 and -1.4 give -1.4, an empty one and
// -3.2 give -3.2, and none at all gives an empty result.
std::optional<double> LoudnessView::TruePeak() const {
  std::optional<double> highest;
  for (const std::optional<double>& tp : shown_.truePeakDbtp) {
    if (tp && (!highest || *tp > *highest)) highest = tp;
  }
  return highest;
}

// Only momentary, short-term and integrated loudness are compared with the target; for the other
// fields StateOf gets no level.
TargetState LoudnessView::State(Field field) const {
  const std::optional<double> lufs = field == kMomentary    ? shown_.momentary
                                     : field == kShortTerm  ? shown_.shortTerm
                                     : field == kIntegrated ? shown_.integrated
                                                            : std::nullopt;
  return StateOf(lufs, TargetLufs(), ToleranceLu());
}

bool LoudnessView::TruePeakOver() const {
  const std::optional<double> tp = TruePeak();
  // A peak exactly at the limit is still allowed: with a limit of -1, -1.0 is not over and -0.9
  // is. Without a reading nothing is over.
  return tp && *tp > truePeakLimit_;
}

QColor LoudnessView::ColorOf(TargetState state) {
  switch (state) {
    case TargetState::kUnder:
      return QColor(70, 140, 255);
    case TargetState::kOn:
      return QColor(120, 224, 120);
    case TargetState::kOver:
      return kClip;
    case TargetState::kNone:
      break;
  }
  return kLabel;
}

void LoudnessView::Feed(const MeasuredFrame& frame) {
  // Frames between two sets of readings leave everything as it was, so the last values stay on
  // view.
  if (!frame.hasReadings) return;
  shown_ = frame.live.loudness;
  nowS_ = frame.timeS;
  // An empty short-term level is handed to the history too, with its time.
  shortTerm_.Add(frame.timeS, shown_.shortTerm);
  ShowTexts();
  UpdateDrawing();
}

void LoudnessView::ShowTexts() {
  texts_[kMomentary] = Level(shown_.momentary, "LUFS");
  texts_[kShortTerm] = Level(shown_.shortTerm, "LUFS");
  texts_[kIntegrated] = Level(shown_.integrated, "LUFS");
  texts_[kRange] = Level(shown_.range, "LU");
  texts_[kTruePeak] = Level(TruePeak(), "dBTP");
  texts_[kMomentaryMax] = Level(shown_.momentaryMax, "LUFS");
  texts_[kShortTermMax] = Level(shown_.shortTermMax, "LUFS");
  // The tolerance is printed in its shortest form, so 1.0 reads "1".
  texts_[kTarget] = QStringLiteral("%1 LUFS \u00B1%2 LU")
                        .arg(ToQString(MeterLevelText(TargetLufs())))
                        .arg(ToleranceLu());
  setAccessibleDescription(
      QStringLiteral("Integrated %1, target %2").arg(texts_[kIntegrated], texts_[kTarget]));
}

// Only the history is emptied here. shown_ and the texts keep their old values until Feed brings
// the next readings, and nowS_ stays because the frames' time is not restarted by this.
void LoudnessView::Reset() {
  host_.ResetLevels();
  shortTerm_.Clear();
  update();
}

void LoudnessView::AddToRecord(measure::RecordExtras& extras) const {
  // Hands out a pointer, not a copy: the record has to be written while the view lives and before
  // the next Feed changes shown_.
  extras.loudness = &shown_;
}

ViewSettings LoudnessView::Settings() const {
  const int i = TargetBox->currentIndex();
  const bool other = i < 0 || i >= static_cast<int>(LoudnessTargets().size());
  // Saves the target by key and not by index, so index 1 is stored as "atsc-a85" and the list can
  // be reordered together with its keys.
  return {{QStringLiteral("Target"), QLatin1String(other ? kOtherKey : kTargetKeys[i])},
          {QStringLiteral("OtherLufs"), QString::number(OtherBox->value())},
          {QStringLiteral("TruePeakLimit"), QString::number(truePeakLimit_)}};
}

// A value that is absent, not a number or outside its box's range is skipped, and an unknown
// target key leaves the selection alone, so the current setting stays in each case.
void LoudnessView::RestoreSettings(const std::function<QString(const QString&)>& load) {
  bool ok = false;
  const double other = load(QStringLiteral("OtherLufs")).toDouble(&ok);
  // Restored before the target, because choosing "Other" below passes on the box's value; the
  // other way round it would pass on the old one. It is restored under a listed target as well,
  // ready for a later switch to "Other".
  if (ok && other >= OtherBox->minimum() && other <= OtherBox->maximum()) OtherBox->setValue(other);
  const QString target = load(QStringLiteral("Target"));
  for (std::size_t t = 0; t < std::size(kTargetKeys); ++t) {
    if (target == QLatin1String(kTargetKeys[t])) SetTarget(static_cast<int>(t));
  }
  if (target == QLatin1String(kOtherKey)) SetTarget(-1, OtherBox->value());
  const double limit = load(QStringLiteral("TruePeakLimit")).toDouble(&ok);
  if (ok && limit >= LimitBox->minimum() && limit <= LimitBox->maximum()) SetTruePeakLimit(limit);
}

void LoudnessView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kViewBackground);
  // QRect's bottom() is top + height - 1, so the 1 gives the first row below the controls.
  const int top = TargetBox->geometry().bottom() + 1 + kPad;
  const QRect area(kPad, top, width() - 2 * kPad, height() - top - kPad);
  if (area.height() < 20) return;
  const QFontMetrics caption(CaptionFont());
  const QFontMetrics value(ValueFont(kValuePixels));
  const QFontMetrics integrated(ValueFont(kIntegratedPixels));
  const double target = TargetLufs(), tolerance = ToleranceLu();

  // The readings, in rows: a caption and its value.
  struct Row {
    const char* caption;
    Field field;
    QColor color;
    const QFontMetrics* metrics;
    int pixels;
  };
  // The integrated loudness takes its colour from the target and the true peak from its limit.
  // Momentary and short-term stay white here, as their bars carry the state.
  const Row rows[] = {
      {"Integrated", kIntegrated, ColorOf(State(kIntegrated)), &integrated, kIntegratedPixels},
      {"Momentary", kMomentary, Qt::white, &value, kValuePixels},
      {"Short-term", kShortTerm, Qt::white, &value, kValuePixels},
      {"Range", kRange, Qt::white, &value, kValuePixels},
      {"True peak", kTruePeak, TruePeakOver() ? kClip : Qt::white, &value, kValuePixels},
      {"Target", kTarget, kLabel, &value, kValuePixels},
  };
  // The 12 is the gap of 6 between the bars and another 6 before the captions. With a label 20
  // wide this is 20 + 6 + 40 + 12 = 78: the bars run from 26 to 72.
  const int barsWidth = caption.horizontalAdvance(QStringLiteral("-60")) + 6 + 2 * kBarWidth + 12;
  int captionWidth = 0;
  // The widest caption sets the column, so that all the values start at the same x.
  for (const Row& r : rows) {
    captionWidth =
        std::max(captionWidth, caption.horizontalAdvance(QString::fromLatin1(r.caption)));
  }
  captionWidth += kPad;
  int y = area.top();
  const int x = area.left() + barsWidth;
  for (const Row& r : rows) {
    const int h = r.metrics->height();
    painter.setFont(CaptionFont());
    painter.setPen(kLabel);
    painter.drawText(QRect(x, y, captionWidth, h), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromLatin1(r.caption));
    painter.setFont(ValueFont(r.pixels));
    painter.setPen(r.color);
    painter.drawText(QRect(x + captionWidth, y, area.right() - x - captionWidth, h),
                     Qt::AlignLeft | Qt::AlignVCenter, texts_[r.field]);
    y += h;
  }
  const int readingsBottom = y;

  // Momentary and short-term as bars beside the readings, coloured by the target, which stands
  // on them as a band.
  const int barsTop = area.top() + caption.height() / 2;
  // The bars end level with the readings but span at least 40 pixels. The axis then gives up one
  // caption height for the letters under them: a caption of 13 leaves at least 27 for the bars.
  const int barsBottom = std::max(readingsBottom, barsTop + 40);
  const LevelAxis levels{kHighLufs, kLowLufs, static_cast<double>(barsTop),
                         static_cast<double>(barsBottom - barsTop - caption.height())};
  const int barLeft = area.left() + caption.horizontalAdvance(QStringLiteral("-60")) + 6;
  const int barHeight = static_cast<int>(levels.height);
  painter.setFont(AxisFont());
  // Labels at 0, -20, -40 and -60; these steps are exact in a double, so the last one is not lost
  // to rounding.
  for (double db = kHighLufs; db >= kLowLufs; db -= 20) {
    const double yy = levels.Y(db);
    painter.setPen(kLabel);
    painter.drawText(QRectF(area.left(), yy - caption.height() / 2.0, barLeft - area.left() - 4,
                            caption.height()),
                     Qt::AlignRight | Qt::AlignVCenter, ToQString(LevelLabel(db)));
  }
  const struct {
    const char* name;
    std::optional<double> lufs;
    std::optional<double> max;
    TargetState state;
  } bars[] = {{"M", shown_.momentary, shown_.momentaryMax, State(kMomentary)},
              {"S", shown_.shortTerm, shown_.shortTermMax, State(kShortTerm)}};
  for (int b = 0; b < 2; ++b) {
    const QRect bar(barLeft + b * (kBarWidth + 6), barsTop, kBarWidth, barHeight);
    DrawLevelBar(painter, bar, kLowLufs, kHighLufs, bars[b].lufs, bars[b].max,
                 ColorOf(bars[b].state), true);
    painter.setPen(kLabel);
    painter.drawText(QRect(bar.left(), bar.bottom() + 2, bar.width(), caption.height()),
                     Qt::AlignCenter, QString::fromLatin1(bars[b].name));
  }
  // The bars take 20 + 6 + 20 = 46 pixels and the band 50, so it stands out by 2 on both sides.
  // Levels grow upwards while y grows downwards, hence the upper edge comes from target +
  // tolerance. On low bars the height could truncate from 0.9 to 0, so it is kept at 1 or more.
  const QRect band(
      barLeft - 2, static_cast<int>(levels.Y(target + tolerance)), 2 * kBarWidth + 10,
      std::max(1, static_cast<int>(levels.Y(target - tolerance) - levels.Y(target + tolerance))));
  // Drawn after the bars and mostly transparent, so that their colour shows through.
  painter.fillRect(band, QColor(255, 255, 255, 40));
  painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
  painter.drawLine(QPointF(band.left(), levels.Y(target)), QPointF(band.right(), levels.Y(target)));

  // The strip of short-term loudness, where there is room for it.
  const int stripTop = barsBottom + 8;
  // Takes what height is left, less a caption row and 2 pixels under it.
  const QRect strip(barLeft, stripTop, area.right() - barLeft,
                    area.bottom() - stripTop - caption.height() - 2);
  // Ends the painting on a low window; anything that must show at every size has to be drawn
  // before this.
  if (strip.height() < 30) return;
  // One less than the height, so that the scale ends on the strip's last pixel row.
  const LevelAxis stripLevels{kHighLufs, kLowLufs, static_cast<double>(strip.top()),
                              static_cast<double>(strip.height() - 1)};
  DrawHistoryGrid(painter, strip, stripLevels, kHistoryS);
  const QRectF stripBand(strip.left(), stripLevels.Y(target + tolerance), strip.width(),
                         stripLevels.Y(target - tolerance) - stripLevels.Y(target + tolerance));
  painter.fillRect(stripBand, QColor(255, 255, 255, 28));
  // Drawn over the band and in one fixed colour, whatever state the level was in at the time. The
  // time axis is given nowS_, the time of the last readings, as the present.
  DrawHistoryLine(painter, strip, stripLevels, shortTerm_, nowS_,
                  QPen(ColorOf(TargetState::kOn), 1));
  painter.setFont(AxisFont());
  painter.setPen(kLabel);
  painter.drawText(strip.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Short-term"));
}

}  // namespace analysis
