/*
 * Keeps the latest readings of one channel and draws them as a large level, three readouts, a bar
 * and a history strip. Feed takes the channel's readings from a frame, updates the peak hold and
 * the histories, and has ShowTexts turn the values into strings; paintEvent draws from that state
 * and measures nothing itself. The setters drop whatever state would mix two readings or two
 * channels. Frames also pass through here to the calibration dialog while it is visible.
 */
#include "analysis/LevelMeterView.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/CalibrationDialog.h"
#include "analysis/Look.h"
#include "analysis/MeterDrawing.h"
#include "analysis/model/VerdictText.h"

namespace analysis {

namespace {

constexpr int kPad = 6;
constexpr int kBarHeight = 14;
constexpr int kLargest = 48, kSmallest = 24;  // the level's type, in pixels
constexpr int kReadout = 16;                  // the readouts' under it
constexpr int kUnitPixels = 14;               // the unit beside the level
// The bar's and the strip's range: dB SPL calibrated, dBFS not.
constexpr double kSplLow = 20, kSplHigh = 130;
constexpr double kFsLow = -110, kFsHigh = 0;

const QColor kLevelColor = CurveColor(2);
const QColor kLeqColor{255, 160, 60};

}  // namespace

LevelMeterView::LevelMeterView(ViewHost& host, QWidget* parent) : View(parent), host_(host) {
  // Qt then leaves the background unerased, so paintEvent has to fill the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  setAccessibleName(QStringLiteral("Sound level meter"));
  ReadingBox = new QComboBox(this);
  for (const MeterReadingName& n : MeterReadingNames()) {
    // The reading itself goes along as item data, so the handlers do not depend on the order of
    // the items.
    ReadingBox->addItem(QString::fromLatin1(n.label), static_cast<int>(n.reading));
  }
  ReadingBox->setToolTip(QStringLiteral("The level shown large"));
  ChannelBox = new QComboBox(this);
  ChannelBox->addItem(QStringLiteral("L"), 0);
  ChannelBox->addItem(QStringLiteral("R"), 1);
  ChannelBox->setToolTip(QStringLiteral("The channel measured"));
  ChannelBox->hide();  // until a stereo frame comes
  ResetButton = new QPushButton(QStringLiteral("Reset"), this);
  ResetButton->setToolTip(QStringLiteral("The Leq, the maxima and loudness start again"));
  CalibrateButton = new QPushButton(QStringLiteral("Calibrate..."), this);
  for (QWidget* w :
       std::initializer_list<QWidget*>{ReadingBox, ChannelBox, ResetButton, CalibrateButton}) {
    w->setFocusPolicy(Qt::TabFocus);  // Space and the letters stay the window's
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(kPad, kPad, kPad, 0);
  row->setSpacing(4);
  row->addWidget(ReadingBox);
  row->addWidget(ChannelBox);
  row->addStretch(1);
  row->addWidget(ResetButton);
  row->addWidget(CalibrateButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(row);
  // The stretch holds the controls at the top; the room below has no widgets and is painted.
  layout->addStretch(1);

  // Connected after the boxes are filled, because adding the first item already changes the
  // current index.
  connect(ReadingBox, &QComboBox::currentIndexChanged, this,
          [this] { SetReading(static_cast<MeterReading>(ReadingBox->currentData().toInt())); });
  connect(ChannelBox, &QComboBox::currentIndexChanged, this,
          [this] { SetChannel(ChannelBox->currentData().toInt()); });
  connect(ResetButton, &QPushButton::clicked, this, [this] { Reset(); });
  connect(CalibrateButton, &QPushButton::clicked, this, [this] { Calibrate(); });
  ShowTexts();
}

LevelMeterView::~LevelMeterView() = default;

// The height adds up the controls, the level at its smallest type, two caption lines and the bar;
// the last 50 pixels are for the readouts' values, the gaps and what is left of the strip.
QSize LevelMeterView::minimumSizeHint() const {
  const int controls = ReadingBox->sizeHint().height() + kPad;
  const int text = QFontMetrics(CaptionFont()).height();
  return QSize(std::max(240, ReadingBox->sizeHint().width() + ResetButton->sizeHint().width() +
                                 CalibrateButton->sizeHint().width() + 3 * kPad + 8),
               controls + QFontMetrics(ValueFont(kSmallest)).height() + 2 * text + kBarHeight + 50);
}

// reading_ is set before the box, so the call that comes back through the box's signal finds
// nothing to change and returns. The level is taken again from the last readings, so the choice
// shows without waiting for a frame. The histories stay, as they hold LAF and LAeq whatever is
// shown large.
void LevelMeterView::SetReading(MeterReading reading) {
  if (reading == reading_) return;
  reading_ = reading;
  const int i = ReadingBox->findData(static_cast<int>(reading));
  if (i >= 0) ReadingBox->setCurrentIndex(i);
  hold_.Reset();
  level_ = hasMeter_ ? ReadingOf(meter_, reading_) : std::nullopt;
  ShowTexts();
  update();
  emit settingsChanged();
}

// The hold, both histories and the one-second Leq belong to the channel left behind and start
// empty. Only one channel's readings are kept, so the new channel's level comes with the next
// frame that has readings.
void LevelMeterView::SetChannel(int channel) {
  if (channel == channel_ || channel < 0 || channel > 1) return;
  channel_ = channel;
  ChannelBox->setCurrentIndex(channel);
  hold_.Reset();
  laf_.Clear();
  leq_.Clear();
  second_ = SecondLeq{};
  update();
  emit settingsChanged();
}

void LevelMeterView::Feed(const MeasuredFrame& frame) {
  // Handed on before the check below, as the dialog makes the same check itself. A hidden dialog
  // gets no frames.
  if (dialog_ != nullptr && dialog_->isVisible()) dialog_->Feed(frame);
  if (!frame.hasReadings) return;
  const std::vector<measure::MeterReadings>& meter = frame.live.meter;
  ChannelBox->setVisible(meter.size() > 1);
  // With R chosen and a mono frame, min(1, 0) gives channel 0, while channel_ stays 1 so that R
  // returns with the next stereo frame. Without any meter the index is 0 and the size 0, so
  // hasMeter_ becomes false.
  const std::size_t channel = std::min<std::size_t>(channel_, meter.empty() ? 0 : meter.size() - 1);
  hasMeter_ = channel < meter.size();
  meter_ = hasMeter_ ? meter[channel] : measure::MeterReadings{};
  if (frame.live.calibrated != calibrated_) {  // another scale: the old levels mean nothing on it
    calibrated_ = frame.live.calibrated;
    hold_.Reset();
    laf_.Clear();
    leq_.Clear();
  }
  nowS_ = frame.timeS;
  level_ = ReadingOf(meter_, reading_);
  // Must come after the reset above, or the first level on the new scale would be thrown away with
  // the old ones.
  hold_.Add(level_, frame.timeS);
  if (hasMeter_) {
    laf_.Add(frame.timeS, meter_.laf);
    std::optional<double> second;
    // A point joins the strip only when Add reports one, so the LAeq line has far fewer points
    // than the LAF line, which gets one per frame with readings.
    if (second_.Add(meter_.laeqTotal, meter_.leqSeconds, second)) leq_.Add(frame.timeS, second);
  }
  ShowTexts();
  UpdateDrawing();
}

// Builds every string the view draws and the accessible description from level_, meter_ and
// calibrated_, so it has to run after those change. LAeq, LAFmax and LCpeak are shown whichever
// reading is large.
void LevelMeterView::ShowTexts() {
  const auto text = [](std::optional<double> db) { return ToQString(MeterLevelText(db)); };
  for (const MeterReadingName& n : MeterReadingNames()) {
    if (n.reading == reading_) texts_[kName] = QString::fromLatin1(n.label);
  }
  texts_[kLevel] = text(level_);
  texts_[kUnit] = calibrated_ ? QStringLiteral("dB SPL") : QStringLiteral("dBFS");
  texts_[kCalibration] = calibrated_ ? QString() : QStringLiteral("not calibrated");
  texts_[kLeq] = text(hasMeter_ ? meter_.laeqTotal : std::nullopt);
  texts_[kElapsed] =
      hasMeter_ ? ToQString(ElapsedText(meter_.leqSeconds)) : QString::fromUtf8(kAbsent);
  texts_[kMax] = text(hasMeter_ ? meter_.lafmax : std::nullopt);
  texts_[kPeak] = text(hasMeter_ ? meter_.lcpeak : std::nullopt);
  setAccessibleDescription(
      QStringLiteral("%1 %2 %3").arg(texts_[kName], texts_[kLevel], texts_[kUnit]));
}

// The Leq and the maxima are kept by the host's measuring and come back anew in later frames; the
// bar's hold lives here and is reset here. The strip keeps its past.
void LevelMeterView::Reset() {
  host_.ResetLevels();
  hold_.Reset();
  update();
}

// Made at the first call and then kept, as a child that Qt deletes with the view. A new dialog has
// just read the device, and a visible one may be listening for its own, so only a hidden one is
// refreshed.
CalibrationDialog* LevelMeterView::Calibrate() {
  if (dialog_ == nullptr) {
    dialog_ = new CalibrationDialog(host_, this);
  } else if (!dialog_->isVisible()) {
    dialog_->Refresh();
  }
  dialog_->show();
  dialog_->raise();
  return dialog_;
}

// Saves the reading's key and not its label, which is there for display.
ViewSettings LevelMeterView::Settings() const {
  QString reading;
  for (const MeterReadingName& n : MeterReadingNames()) {
    if (n.reading == reading_) reading = QString::fromLatin1(n.key);
  }
  return {{QStringLiteral("Reading"), reading},
          {QStringLiteral("Channel"),
           channel_ == 0 ? QStringLiteral("left") : QStringLiteral("right")}};
}

// A missing or unknown value matches nothing and leaves the present choice alone. Going through
// the setters keeps the boxes in step.
void LevelMeterView::RestoreSettings(const std::function<QString(const QString&)>& load) {
  const QString reading = load(QStringLiteral("Reading"));
  for (const MeterReadingName& n : MeterReadingNames()) {
    if (reading == QLatin1String(n.key)) SetReading(n.reading);
  }
  const QString channel = load(QStringLiteral("Channel"));
  if (channel == QLatin1String("right")) SetChannel(1);
  if (channel == QLatin1String("left")) SetChannel(0);
}

QRect LevelMeterView::Painted() const {
  // QRect's bottom is its last row inside, so the free area begins one below it.
  const int top = ReadingBox->geometry().bottom() + 1;
  return QRect(0, top, width(), height() - top);
}

void LevelMeterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kViewBackground);
  const QRect area = Painted().adjusted(kPad, kPad, -kPad, -kPad);
  if (area.height() < 10) return;
  const QFontMetrics caption(CaptionFont());
  const double low = calibrated_ ? kSplLow : kFsLow, high = calibrated_ ? kSplHigh : kFsHigh;

  // The level, as large as the width and the height allow.
  const QString unit = texts_[kUnit];
  // A fifth of the height within the limits: 180 pixels give 36, while 300 give 60 and are cut to
  // 48.
  int pixels = std::clamp(area.height() / 5, kSmallest, kLargest);
  // Measured with a fixed text and not the present level, so neither the type size nor the unit's
  // place jumps as digits come and go.
  const QString widest = QStringLiteral("-100.0");
  const int labelWidth = caption.horizontalAdvance(QStringLiteral("LAeq")) + kPad;
  const int unitWidth = std::max(QFontMetrics(ValueFont(kUnitPixels)).horizontalAdvance(unit),
                                 caption.horizontalAdvance(texts_[kCalibration]));
  // Shrinks a pixel at a time until caption, level and unit fit side by side; at the smallest size
  // it stops, whether they fit or not.
  while (pixels > kSmallest && QFontMetrics(ValueFont(pixels)).horizontalAdvance(widest) +
                                       labelWidth + unitWidth + 2 * kPad >
                                   area.width()) {
    --pixels;
  }
  const QFontMetrics value(ValueFont(pixels));
  QRect line(area.left(), area.top(), area.width(), value.height());
  painter.setFont(CaptionFont());
  painter.setPen(kLabel);
  painter.drawText(QRect(line.left(), line.top(), labelWidth, line.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, texts_[kName]);
  painter.setFont(ValueFont(pixels));
  painter.setPen(Qt::white);
  // Right-aligned in a box of fixed width, so the last digit keeps its place as the level changes.
  const QRect valueBox(line.left() + labelWidth, line.top(), value.horizontalAdvance(widest),
                       line.height());
  painter.drawText(valueBox, Qt::AlignRight | Qt::AlignVCenter, texts_[kLevel]);
  const int unitLeft = valueBox.right() + kPad;
  // The unit sits at the bottom of the upper half and the calibration note at the top of the
  // lower, so the two read as a pair beside the level.
  const QRect upper(unitLeft, line.top(), area.right() - unitLeft, line.height() / 2);
  const QRect lower(unitLeft, upper.bottom() + 1, upper.width(), line.height() - upper.height());
  painter.setFont(ValueFont(kUnitPixels));
  painter.setPen(kLabel);
  painter.drawText(upper, Qt::AlignLeft | Qt::AlignBottom, unit);
  painter.setFont(CaptionFont());
  painter.setPen(kHum);
  painter.drawText(lower.adjusted(0, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, texts_[kCalibration]);

  // LAeq with its time, LAFmax and LCpeak, each under its caption.
  int y = line.bottom() + 4;
  const QString captions[] = {QStringLiteral("LAeq  %1").arg(texts_[kElapsed]),
                              QStringLiteral("LAFmax"), QStringLiteral("LCpeak")};
  const QString values[] = {texts_[kLeq], texts_[kMax], texts_[kPeak]};
  const QFontMetrics small(ValueFont(kReadout));
  const int column = area.width() / 3;
  for (int c = 0; c < 3; ++c) {
    const int x = area.left() + c * column;
    painter.setFont(CaptionFont());
    painter.setPen(kLabel);
    painter.drawText(QRect(x, y, column, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     captions[c]);
    painter.setFont(ValueFont(kReadout));
    painter.setPen(Qt::white);
    painter.drawText(QRect(x, y + caption.height(), column, small.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, values[c]);
  }
  y += caption.height() + small.height() + 6;

  // The bar, on the strip's left margin so that both share the scale's room.
  const int margin = caption.horizontalAdvance(QStringLiteral("-100")) + 8;
  const QRect bar(area.left() + margin, y, area.width() - margin, kBarHeight);
  DrawLevelBar(painter, bar, low, high, level_, hold_.Held(), kLevelColor, false);
  y = bar.bottom() + 8;

  // The history strip, with room for its time labels under it.
  const QRect strip(bar.left(), y, bar.width(), area.bottom() - y - caption.height() - 2);
  // Too low a strip would be unreadable, so a small view ends with the bar.
  if (strip.height() < 30) return;
  // The span is the height less one because a rectangle's last row is top + height - 1: a strip 81
  // high from row 100 ends at row 180, where the lowest level belongs.
  const LevelAxis levels{high, low, static_cast<double>(strip.top()),
                         static_cast<double>(strip.height() - 1)};
  DrawHistoryGrid(painter, strip, levels, kHistoryS);
  DrawHistoryLine(painter, strip, levels, laf_, nowS_, QPen(kLevelColor, 1));
  // Drawn second and thicker, so the one-second LAeq stays visible over the livelier LAF.
  DrawHistoryLine(painter, strip, levels, leq_, nowS_, QPen(kLeqColor, 2));
  painter.setFont(AxisFont());
  painter.setPen(kLevelColor);
  painter.drawText(strip.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("LAF"));
  painter.setPen(kLeqColor);
  painter.drawText(strip.adjusted(36, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("LAeq 1 s"));
}

}  // namespace analysis
