/*
 * Shows the level of each octave or fractional-octave band as bars, one per channel, with optional
 * average, maximum and reference marks. Octaves and thirds arrive ready made in the frames that
 * carry readings, after the host was asked for them; the finer fractions are summed here from the
 * spectra of the frames. Both paths end in TakeLevels, which fills the levels and the holds that
 * painting and the readout draw on. A new band set or a change between dBFS and dB SPL goes
 * through NewBands first, because levels, holds and reference are all indexed by band and kept in
 * one scale.
 */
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
#include <limits>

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
// Bands per octave. The constructor picks its default by position in this list, and
// RestoreSettings accepts no other value.
constexpr int kFractions[] = {1, 3, 6, 12, 24};

// Compares the centre frequencies, not the pointers, so an equal set in another vector keeps the
// holds and the reference. Sets of different length are unequal, as std::equal is given both ends.
bool SameBands(const std::vector<measure::Band>& a, const std::vector<measure::Band>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const measure::Band& x, const measure::Band& y) { return x.midHz == y.midHz; });
}

// Chooses the path: 1 and 3 are measured by the host's bank, while 6, 12 and 24 are summed from
// the spectra by meter_.
bool FromSpectra(int fraction) {
  return fraction >= 6;
}

measure::FrequencyWeighting WeightingOf(char w) {
  return w == 'A'   ? measure::FrequencyWeighting::kA
         : w == 'C' ? measure::FrequencyWeighting::kC
                    : measure::FrequencyWeighting::kZ;
}

// Turns the minus infinity that TakeLevels writes for a missing level back into no value.
std::optional<double> Finite(float db) {
  return std::isfinite(db) ? std::optional<double>(db) : std::nullopt;
}

}  // namespace

// The boxes get their defaults before their signals are connected, so building the view neither
// asks the host for bands nor reports changed settings. The host is kept by reference and is still
// called when the view is hidden, so it has to outlive that.
BandsView::BandsView(ViewHost& host, QWidget* parent) : View(parent), host_(host) {
  // Qt then paints no background of its own, so paintEvent has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Without tracking, move events come only while a button is held, and the readout would not
  // follow the pointer.
  setMouseTracking(true);
  setAccessibleName(QStringLiteral("Bands"));
  textHeight_ = QFontMetrics(AxisFont()).height();
  FractionBox = new QComboBox(this);
  for (const int b : kFractions) FractionBox->addItem(QStringLiteral("1/%1 octave").arg(b), b);
  FractionBox->setCurrentIndex(1);
  WeightingBox = new QComboBox(this);
  for (const char w : {'A', 'C', 'Z'}) {
    WeightingBox->addItem(QStringLiteral("%1 weighted").arg(QLatin1Char(w)), QChar(w));
  }
  WeightingBox->setCurrentIndex(2);
  AveragingBox = new QComboBox(this);
  AveragingBox->addItem(QStringLiteral("No average"), static_cast<int>(Averaging::kOff));
  AveragingBox->addItem(QStringLiteral("Average fast"), static_cast<int>(Averaging::kFast));
  AveragingBox->addItem(QStringLiteral("Average slow"), static_cast<int>(Averaging::kSlow));
  AveragingBox->addItem(QStringLiteral("Average until reset"),
                        static_cast<int>(Averaging::kUntilReset));
  MaxHoldBox = new QCheckBox(QStringLiteral("Max hold"), this);
  ReferenceBox = new QCheckBox(QStringLiteral("Reference"), this);
  ReferenceBox->setToolTip(QStringLiteral("The bars as they are now, kept as grey marks"));
  for (QCheckBox* box : {MaxHoldBox, ReferenceBox}) LightCheckMark(box);
  noteLabel_ = new QLabel(this);
  noteLabel_->setForegroundRole(QPalette::WindowText);
  // Cut where the row has no room: it never widens the view.
  noteLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  noteLabel_->setToolTip(
      QStringLiteral("The finer bands are read from the spectrum: a band narrower than 2 of its "
                     "bins would read a share of one bin's leakage, and is not shown. A longer "
                     "FFT reaches lower."));
  for (QWidget* w : std::initializer_list<QWidget*>{FractionBox, WeightingBox, AveragingBox,
                                                    MaxHoldBox, ReferenceBox}) {
    // Tab reaches the controls, but a click on one leaves the keyboard focus where it was.
    w->setFocusPolicy(Qt::TabFocus);
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(PlotMargins().left, kPad, kPad, 0);
  row->setSpacing(6);
  row->addWidget(FractionBox);
  row->addWidget(WeightingBox);
  row->addWidget(AveragingBox);
  row->addWidget(MaxHoldBox);
  row->addWidget(ReferenceBox);
  row->addWidget(noteLabel_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(row);
  // Keeps the row of controls at the top; the space below holds no widget and is painted by
  // paintEvent.
  layout->addStretch(1);
  for (QComboBox* box : {FractionBox, WeightingBox}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] {
      AskForBands();
      emit settingsChanged();
    });
  }
  connect(AveragingBox, &QComboBox::currentIndexChanged, this, [this] {
    // Holds made later get the mode in TakeLevels.
    for (TraceHolds& h : holds_) h.SetAveraging(AveragingMode());
    update();
    emit settingsChanged();
  });
  connect(MaxHoldBox, &QCheckBox::toggled, this, [this] {
    ResetHolds();  // the maximum starts when it is turned on (and the average with it)
    emit settingsChanged();
  });
  // TakeReference and ClearReference set the box themselves with its signals blocked, so they do
  // not come back here.
  connect(ReferenceBox, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      TakeReference();
    } else {
      ClearReference();
    }
  });
}

// Room for the controls, the readout line above the plot and the label line below it. Of the 70
// pixels PlotRect spends 12 on gaps, which leaves about 58 for the bars.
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

// A fraction that is not in the box is ignored. A real change runs the box's handler, so the host
// is asked and settingsChanged is emitted as if the user had chosen it.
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

void BandsView::SetAveraging(analysis::Averaging averaging) {
  const int i = AveragingBox->findData(static_cast<int>(averaging));
  if (i >= 0) AveragingBox->setCurrentIndex(i);
}

analysis::Averaging BandsView::AveragingMode() const {
  return static_cast<analysis::Averaging>(AveragingBox->currentData().toInt());
}

// Averages and maxima start anew; the live levels and the reference stay.
void BandsView::ResetHolds() {
  for (TraceHolds& h : holds_) h.Reset();
  update();
}

// Copies what the bars show, so while averaging the reference is the average and not the live
// level. With no levels yet it stays empty and the box is unchecked again.
void BandsView::TakeReference() {
  reference_.assign(levels_.size(), std::vector<std::optional<double>>(Bands()));
  for (int c = 0; c < static_cast<int>(levels_.size()); ++c) {
    for (int b = 0; b < Bands(); ++b) reference_[c][b] = ShownOf(c, b);
  }
  // Changing the box would otherwise emit toggled and run its handler a second time.
  const QSignalBlocker block(ReferenceBox);
  ReferenceBox->setChecked(!reference_.empty());
  update();
}

void BandsView::ClearReference() {
  reference_.clear();
  const QSignalBlocker block(ReferenceBox);
  ReferenceBox->setChecked(false);
  update();
}

// Only stored here. Feed adds it to the finer bands at the next readings, and clears the holds
// there if a calibration has appeared or gone. Octaves and thirds take their scale from the frame
// instead.
void BandsView::SetCorrection(std::optional<SplCorrection> correction) {
  correction_ = std::move(correction);
}

// The bank measures octaves and thirds; the finer bands cost it nothing.
void BandsView::AskForBands() {
  // A hidden view asks for nothing; showEvent passes on the current choice later. Zero asks for no
  // bands, as the finer ones are made from the spectra.
  if (isVisible()) host_.SetBands(FromSpectra(Fraction()) ? 0 : Fraction(), Weighting());
}

void BandsView::showEvent(QShowEvent* event) {
  View::showEvent(event);
  // Spontaneous events come from the window system, as when the window is minimised or restored,
  // and leave the request as it is.
  if (!event->spontaneous()) host_.SetBands(FromSpectra(Fraction()) ? 0 : Fraction(), Weighting());
}

void BandsView::hideEvent(QHideEvent* event) {
  View::hideEvent(event);
  if (!event->spontaneous()) host_.SetBands(0, Weighting());
}

// Drops everything that is indexed by band or tied to the scale. Callers also pass bands_ itself
// when only the scale changed: the labels are then kept, and the parameter, being a copy, stays
// valid while bands_ is assigned. Null means no bands.
void BandsView::NewBands(std::shared_ptr<const std::vector<measure::Band>> bands) {
  if (bands != bands_) {
    labels_.clear();
    widestLabel_ = 0;
    const QFontMetrics metrics(AxisFont());
    for (const measure::Band& b : bands ? *bands : std::vector<measure::Band>()) {
      labels_ << QString::fromStdString(b.nominal);
      widestLabel_ = std::max(widestLabel_, metrics.horizontalAdvance(labels_.back()));
    }
  }
  bands_ = std::move(bands);
  holds_.clear();
  reference_.clear();
  levels_.clear();
  // The next levels then count as the first, with no time elapsed since the ones before.
  lastTimeS_.reset();
  hovered_ = -1;
  const QSignalBlocker block(ReferenceBox);
  ReferenceBox->setChecked(false);
}

// For the finer bands every frame's spectra are added to the meter, and the sum is taken out at
// the frames with readings. For octaves and thirds the frames between readings are ignored.
void BandsView::Feed(const MeasuredFrame& frame) {
  if (FromSpectra(Fraction())) {
    // Every frame's spectra of the channels (in stereo the mixes follow L and R).
    const std::size_t channels = frame.spectra.size() == 4 ? 2 : frame.spectra.size();
    if (channels > 0) {
      const measure::Spectrum& first = frame.spectra.front();
      // Given anew with every frame, so a changed fraction, weighting, FFT size or window takes
      // effect at the next one.
      meter_.Configure(Fraction(), first.binHz, static_cast<int>(first.dbfs.size()),
                       frame.source.window, WeightingOf(Weighting()));
      if (!bands_ || !SameBands(*bands_, meter_.bands())) {
        NewBands(std::make_shared<const std::vector<measure::Band>>(meter_.bands()));
        // The result is dropped, so the first interval shown for the new bands begins with the
        // spectra added below.
        meter_.TakeInterval();
      }
      for (std::size_t c = 0; c < channels; ++c) meter_.Add(c, frame.spectra[c]);
    }
    if (!frame.hasReadings) return;
    const std::optional<measure::Band> leftOut = meter_.firstLeftOut();
    // The note names the lowest band still shown, and is cleared when the meter leaves none out.
    noteLabel_->setText(leftOut && bands_ && !bands_->empty()
                            ? QStringLiteral("From %1 Hz: lower bands are under 2 bins wide")
                                  .arg(QString::fromStdString(bands_->front().nominal))
                            : QString());
    // Still null if no spectra have come; TakeLevels needs a band set.
    if (!bands_) return;
    std::vector<std::vector<std::optional<double>>> levels = meter_.TakeInterval();
    const bool calibrated = correction_.has_value();
    // One correction per band, taken at its centre and added in dB: with a correction of 94, a
    // level of -20 dBFS becomes 74 dB SPL. Missing levels stay missing.
    if (calibrated) {
      for (std::vector<std::optional<double>>& channel : levels) {
        for (std::size_t b = 0; b < channel.size(); ++b) {
          if (channel[b]) *channel[b] += correction_->DbAt((*bands_)[b].midHz);
        }
      }
    }
    // Has to come before TakeLevels, or the holds would mix dBFS with dB SPL.
    if (calibrated != calibrated_) NewBands(bands_);  // another scale
    calibrated_ = calibrated;
    TakeLevels(std::move(levels), frame.timeS);
    return;
  }

  if (!frame.hasReadings) return;
  noteLabel_->clear();
  // A shared set is kept as it is. The plain pointer in the live readings carries no ownership, so
  // below its bands are copied before the view keeps them.
  const std::vector<measure::Band>* bands = frame.bands ? frame.bands.get() : frame.live.bands;
  // Clears the bars and returns, since TakeLevels reads the size of bands_.
  if (bands == nullptr) {
    NewBands(nullptr);
    update();
    return;
  }
  if (!bands_ || !SameBands(*bands_, *bands)) {
    NewBands(frame.bands ? frame.bands
                         : std::make_shared<const std::vector<measure::Band>>(*bands));
  }
  if (frame.live.calibrated != calibrated_) NewBands(bands_);  // another scale
  calibrated_ = frame.live.calibrated;
  TakeLevels(frame.live.bandLevels, frame.timeS);
}

// The readings' levels into the bars and the holds.
void BandsView::TakeLevels(std::vector<std::vector<std::optional<double>>> levels, double timeS) {
  // Needs bands_ to be set; both paths in Feed see to that.
  levels_ = std::move(levels);
  // Gives each channel exactly one entry per band: extra levels are cut and absent ones become
  // empty.
  for (std::vector<std::optional<double>>& channel : levels_) channel.resize(bands_->size());
  // A change in the number of channels, as from mono to stereo, starts all holds anew in the
  // current averaging mode.
  if (holds_.size() != levels_.size()) {
    holds_.assign(levels_.size(), TraceHolds());
    for (TraceHolds& h : holds_) h.SetAveraging(AveragingMode());
  }
  // Seconds since the previous levels, 0 for the first: times of 2.0 and then 2.1 give 0.1.
  const double dt = lastTimeS_ ? timeS - *lastTimeS_ : 0;
  lastTimeS_ = timeS;
  for (std::size_t c = 0; c < levels_.size(); ++c) {
    scratch_.resize(levels_[c].size());
    for (std::size_t b = 0; b < levels_[c].size(); ++b) {
      // The holds take plain floats, so minus infinity stands for no level; Finite undoes it when
      // they are read.
      scratch_[b] = levels_[c][b] ? static_cast<float>(*levels_[c][b])
                                  : -std::numeric_limits<float>::infinity();
    }
    holds_[c].Add(scratch_, dt);
  }
  UpdateDrawing();
}

QString BandsView::Unit() const {
  return calibrated_ ? QStringLiteral("dB SPL") : QStringLiteral("dBFS");
}

QString BandsView::NoteText() const {
  return noteLabel_->text();
}

QStringList BandsView::Labels() const {
  return labels_;
}

const measure::Band* BandsView::BandAt(int band) const {
  return band >= 0 && band < Bands() ? &(*bands_)[band] : nullptr;
}

// Starts below the controls as the layout has placed them, leaving a line for the readout above
// and one for the labels below. At least 2 pixels each way keep the level axis and the band slots
// from shrinking to nothing in a tiny window.
QRect BandsView::PlotRect() const {
  const HorizontalMargins m = PlotMargins();
  const int text = textHeight_;
  const int top = FractionBox->geometry().bottom() + 1 + text + 6;
  return QRect(m.left, top, std::max(2, width() - m.left - m.right),
               std::max(2, height() - top - text - 6));
}

LevelAxis BandsView::Levels() const {
  const QRect plot = PlotRect();
  // The height is one less than the plot's so that the bottom of the range falls on the last pixel
  // row and not below it.
  return LevelAxis{calibrated_ ? kSplHigh : kFsHigh, calibrated_ ? kSplLow : kFsLow,
                   static_cast<double>(plot.top()), static_cast<double>(plot.height() - 1)};
}

// The columns a channel's bar in a band takes: its share of the band's slot, less a gap (none
// where the slots are too narrow for one).
std::pair<int, int> BandsView::Columns(int channel, int band) const {
  const QRect plot = PlotRect();
  // For a plot 600 pixels wide with 30 bands and 2 channels, the slot is 20, the gap 2 and each
  // bar 9 wide: in the first band L takes columns 1 to 9 and R columns 10 to 18, counted from the
  // plot's left edge.
  const double slot = static_cast<double>(plot.width()) / std::max(1, Bands());
  const double gap = slot >= 4 * kGap ? kGap : 0;
  const int channels = std::max(1, static_cast<int>(levels_.size()));
  const double width = std::max(1.0, (slot - gap) / channels);
  const double left = plot.left() + band * slot + gap / 2.0 + channel * width;
  // Both ends are rounded from the same real edges, so neighbouring channels meet without a hole.
  // The right column is never left of the left one, so a bar is at least one pixel wide.
  return {static_cast<int>(std::lround(left)),
          std::max(static_cast<int>(std::lround(left)),
                   static_cast<int>(std::lround(left + width)) - 1)};
}

// What the bar shows: the average while averaging, else the live level.
std::optional<double> BandsView::ShownOf(int channel, int band) const {
  return AveragingMode() == Averaging::kOff ? LevelOf(channel, band) : AverageOf(channel, band);
}

// An empty rectangle means no level. Levels outside the range are clamped to its ends, so one
// below the bottom still shows as a single row of pixels.
QRect BandsView::BarRect(int channel, int band) const {
  const std::optional<double> level = ShownOf(channel, band);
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

std::optional<double> BandsView::AverageOf(int channel, int band) const {
  if (channel < 0 || channel >= static_cast<int>(holds_.size()) || band < 0) return std::nullopt;
  const std::span<const float> average = holds_[channel].Average();
  // The size check also covers an average that holds nothing yet.
  return band < static_cast<int>(average.size()) ? Finite(average[band]) : std::nullopt;
}

std::optional<double> BandsView::MaxOf(int channel, int band) const {
  // The holds gather maxima whatever the box says; they are given out only while it is checked.
  if (!MaxHold() || channel < 0 || channel >= static_cast<int>(holds_.size()) || band < 0)
    return std::nullopt;
  const std::span<const float> max = holds_[channel].Max();
  return band < static_cast<int>(max.size()) ? Finite(max[band]) : std::nullopt;
}

std::optional<double> BandsView::ReferenceOf(int channel, int band) const {
  if (channel < 0 || channel >= static_cast<int>(reference_.size()) || band < 0 ||
      band >= static_cast<int>(reference_[channel].size()))
    return std::nullopt;
  return reference_[channel][band];
}

// Looks at x only, so the pointer may be above or below the plot. With 30 bands on 600 pixels, 45
// pixels from the left edge gives 2.25, which is band 2.
int BandsView::BandUnder(double x) const {
  const QRect plot = PlotRect();
  if (Bands() == 0 || x < plot.left() || x > plot.right()) return -1;
  return std::clamp(static_cast<int>((x - plot.left()) * Bands() / plot.width()), 0, Bands() - 1);
}

// "1.03k Hz (1033.9 Hz)  L -20.0 (avg -20.4, max -18.2, ref -25.0)  R ... dBFS".
QString BandsView::ReadoutText() const {
  const measure::Band* band = BandAt(hovered_);
  if (band == nullptr) return QString();
  QString text = QStringLiteral("%1 Hz (%2 Hz)")
                     .arg(QString::fromStdString(band->nominal))
                     .arg(band->midHz, 0, 'f', 1);
  // A single channel goes without a name. There are two names, hence the limit of 2 in the loop.
  const QStringList names = levels_.size() > 1
                                ? QStringList{QStringLiteral("L"), QStringLiteral("R")}
                                : QStringList{QString()};
  const auto level = [](std::optional<double> db) { return ToQString(MeterLevelText(db)); };
  for (int c = 0; c < static_cast<int>(levels_.size()) && c < 2; ++c) {
    text += QStringLiteral("  ");
    if (!names[c].isEmpty()) text += names[c] + QLatin1Char(' ');
    text += level(LevelOf(c, hovered_));
    QStringList holds;
    if (AveragingMode() != Averaging::kOff)
      holds << QStringLiteral("avg ") + level(AverageOf(c, hovered_));
    if (MaxHold()) holds << QStringLiteral("max ") + level(MaxOf(c, hovered_));
    if (HasReference()) holds << QStringLiteral("ref ") + level(ReferenceOf(c, hovered_));
    if (!holds.isEmpty()) text += QStringLiteral(" (%1)").arg(holds.join(QStringLiteral(", ")));
  }
  return text + QLatin1Char(' ') + Unit();
}

void BandsView::mouseMoveEvent(QMouseEvent* event) {
  const int band = BandUnder(event->position().x());
  // Moving within a band repaints nothing.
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

// The labels that fit: every band's, else every so many, counted from the band nearest 1 kHz so
// that it keeps its label. The steps go through the divisors of the bands an octave (so that the
// labels fall on the same bands in every octave), then through whole octaves.
int BandsView::LabelStep() const {
  if (Bands() == 0) return 1;
  const int widest = widestLabel_;
  const double slot = static_cast<double>(PlotRect().width()) / Bands();
  const int perOctave = Fraction();
  std::vector<int> steps;
  // For 24 bands an octave the steps are 1, 2, 3, 4, 6, 8, 12 and 24. With slots of 5 pixels and a
  // widest label of 30, a step must span 36 pixels, so 8 is taken.
  for (int d = 1; d <= perOctave; ++d) {
    if (perOctave % d == 0) steps.push_back(d);
  }
  for (int step : steps) {
    if (slot * step >= widest + 6) return step;
  }
  // A single octave was the last divisor tried, so this starts at two. A step as large as the
  // number of bands ends the search however narrow the plot is, and leaves only the label nearest
  // 1 kHz.
  for (int step = 2 * perOctave;; step += perOctave) {
    if (slot * step >= widest + 6 || step >= Bands()) return step;
  }
}

QStringList BandsView::ShownLabels() const {
  QStringList shown;
  if (!bands_) return shown;
  const int step = LabelStep();
  int thousand = 0;
  for (int b = 0; b < Bands(); ++b) {
    // Distance is measured as a ratio: 500 Hz and 2 kHz are equally far from 1 kHz, and of such a
    // pair the lower band is kept.
    if (std::abs(std::log((*bands_)[b].midHz / 1000)) <
        std::abs(std::log((*bands_)[thousand].midHz / 1000)))
      thousand = b;
  }
  for (int b = 0; b < Bands(); ++b) {
    // Bands without a label get an empty string, so an index in the list is still the band's. With
    // the 1 kHz band at 17 and a step of 3, the labels fall on 2, 5, 8 and so on through 17.
    shown << (((b - thousand) % step + step) % step == 0 ? labels_[b] : QString());
  }
  return shown;
}

// RestoreSettings reads the same keys and spellings. The reference is not among them, so it does
// not outlast the view.
ViewSettings BandsView::Settings() const {
  return {
      {QStringLiteral("Fraction"), QString::number(Fraction())},
      {QStringLiteral("Weighting"), QString(QLatin1Char(Weighting()))},
      {QStringLiteral("Average"), QString::fromLatin1(AveragingName(AveragingMode()).data())},
      {QStringLiteral("MaxHold"), MaxHold() ? QStringLiteral("true") : QStringLiteral("false")}};
}

// A missing or unknown value leaves its control as it is. The others go through the setters, so
// those that change a control emit settingsChanged, and a change of max hold also resets the
// holds.
void BandsView::RestoreSettings(const std::function<QString(const QString&)>& load) {
  const QString fraction = load(QStringLiteral("Fraction"));
  for (const int b : kFractions) {
    if (fraction == QString::number(b)) SetFraction(b);
  }
  const QString weighting = load(QStringLiteral("Weighting"));
  if (weighting.size() == 1 && QStringLiteral("ACZ").contains(weighting[0]))
    SetWeighting(weighting[0].toLatin1());
  const std::string average = load(QStringLiteral("Average")).toStdString();
  if (const std::optional<analysis::Averaging> a = AveragingFromName(average)) SetAveraging(*a);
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
  // The readout line lies in the strip that PlotRect leaves free above the plot.
  const QRect header(plot.left(), plot.top() - lineHeight - 4, plot.width(), lineHeight);
  painter.drawText(QRect(0, header.top(), plot.left() - 6, lineHeight),
                   Qt::AlignRight | Qt::AlignVCenter, Unit());
  painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, ReadoutText());

  // The bars, each channel's in its colour, max hold's marks and the reference's.
  const auto mark = [&](int c, int b, std::optional<double> db, const QColor& color) {
    if (!db) return;
    const auto [left, right] = Columns(c, b);
    // A level outside the range is marked at the edge of the plot instead of being painted over
    // the text around it.
    const double y = std::clamp(levels.Y(*db), levels.top, levels.top + levels.height);
    const int row = static_cast<int>(std::lround(y));
    painter.fillRect(QRect(QPoint(left, row), QPoint(right, row)), color);
  };
  for (int c = 0; c < static_cast<int>(levels_.size()); ++c) {
    const QColor color = CurveColor(c);
    for (int b = 0; b < Bands(); ++b) {
      const QRect bar = BarRect(c, b);
      if (!bar.isEmpty()) painter.fillRect(bar, b == hovered_ ? color.lighter(130) : color);
      // Marks go over the bar, the maximum last: where both fall on one row, the maximum covers
      // the reference.
      mark(c, b, ReferenceOf(c, b), kReference);
      mark(c, b, MaxOf(c, b), kMarker);
    }
  }
  painter.setPen(QPen(kGridMajor, 1));
  painter.setBrush(Qt::NoBrush);
  // Drawn after the bars so that they do not cover the frame. A one-pixel pen reaches one pixel
  // past the rectangle's size, hence the smaller rectangle.
  painter.drawRect(plot.adjusted(0, 0, -1, -1));

  // The labels that fit, each centred under its band.
  painter.setPen(kLabel);
  const QStringList shown = ShownLabels();
  const double slot = Bands() > 0 ? static_cast<double>(plot.width()) / Bands() : 0;
  for (int b = 0; b < shown.size(); ++b) {
    if (shown[b].isEmpty()) continue;
    const double x = plot.left() + (b + 0.5) * slot;
    const int w = metrics.horizontalAdvance(shown[b]);
    // The point given to drawText is on the baseline, so the ascent is added to put the top of the
    // text just below the plot.
    painter.drawText(QPointF(x - w / 2.0, plot.bottom() + 4 + metrics.ascent()), shown[b]);
  }
}

}  // namespace analysis
