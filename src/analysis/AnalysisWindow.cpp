#include "analysis/AnalysisWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "analysis/BandsView.h"
#include "analysis/Look.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"
#include "analysis/Views.h"
#include "audio/capture_device.h"
#include "platform/Report.h"
#include "settings/Settings.h"

namespace analysis {

namespace {

const QEvent::Type kFrameReady = static_cast<QEvent::Type>(QEvent::registerEventType());

// The dB SPL a full-scale sine reads on `device`, as calibrated; nothing without a calibration.
std::optional<double> CalibrationOf(const std::string& device) {
  const std::optional<Calibration> c = StoredCalibration(QString::fromStdString(device));
  return c ? std::optional<double>(c->fullScaleDbSpl) : std::nullopt;
}

// The microphone response in the file at `path` (as remembered): none without one, and none, with
// one line on standard error, when the file holds none now.
std::shared_ptr<const measure::MicResponse> MicResponseOf(const QString& path) {
  if (path.isEmpty()) return nullptr;
  std::string error;
  std::optional<measure::MicResponse> response =
      measure::MicResponse::ReadFile(path.toStdString(), error);
  if (!response) {
    report::Line("the microphone file is not used: %s", report::Echo(error).c_str());
    return nullptr;
  }
  return std::make_shared<const measure::MicResponse>(std::move(*response));
}

template <typename T>
T* Find(const std::vector<View*>& views) {
  for (View* v : views) {
    if (auto* t = qobject_cast<T*>(v)) return t;
  }
  return nullptr;
}

// Dark, as the views are, so that the controls do not glare beside them.
QPalette DarkPalette(const QPalette& base) {
  QPalette p = base;
  p.setColor(QPalette::Window, QColor(28, 32, 38));
  p.setColor(QPalette::WindowText, QColor(220, 226, 232));
  p.setColor(QPalette::Base, QColor(20, 24, 28));
  p.setColor(QPalette::AlternateBase, QColor(34, 40, 46));
  p.setColor(QPalette::Text, QColor(220, 226, 232));
  p.setColor(QPalette::Button, QColor(44, 50, 58));
  p.setColor(QPalette::ButtonText, QColor(220, 226, 232));
  p.setColor(QPalette::Highlight, QColor(64, 120, 200));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 116, 122));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 116, 122));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 116, 122));
  return p;
}

}  // namespace

AnalysisWindow::AnalysisWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Vokamir Analysis"));
  setPalette(DarkPalette(palette()));
  setAutoFillBackground(true);
  AskPath = [this](const QString& caption, const QString& name, const QString& filter, bool save) {
    return DialogPath(caption, name, filter, save);
  };
  CreateViews();
  CreateActions();
  Restore();
}

AnalysisWindow::~AnalysisWindow() {
  // The threads end first: none posts to a window being torn down.
  measuring_.reset();
  stopping_.clear();
  // Hidden while it is still whole: a view told of its hiding may call back (the bands view
  // asks for no bands), which QWidget's own destructor would do after this one.
  hide();
}

// Each view in its place: the top across the window, then the main column beside the side
// column, then the bar. A place whose views are all hidden takes no room.
void AnalysisWindow::CreateViews() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* top = new QVBoxLayout;
  auto* middle = new QHBoxLayout;
  auto* main = new QVBoxLayout;
  auto* side = new QVBoxLayout;
  for (QBoxLayout* l : {static_cast<QBoxLayout*>(top), static_cast<QBoxLayout*>(middle),
                        static_cast<QBoxLayout*>(main), static_cast<QBoxLayout*>(side)}) {
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
  }
  middle->addLayout(main, 1);
  middle->addLayout(side);
  layout->addLayout(top);
  layout->addLayout(middle, 1);
  for (const ViewKind& kind : ViewKinds()) {
    View* view = kind.make(*this, this);
    view->setObjectName(QString::fromLatin1(kind.key));
    QBoxLayout* place = kind.place == ViewPlace::kTop    ? top
                        : kind.place == ViewPlace::kMain ? main
                                                         : side;
    place->addWidget(view, kind.stretch);
    if (!kind.shownAtFirst) view->hide();
    // A click on a view takes the focus from a control (a range box being typed in applies it).
    if (!(view->focusPolicy() & Qt::ClickFocus)) view->setFocusPolicy(Qt::ClickFocus);
    connect(view, &View::settingsChanged, this, [this] {
      if (!restoring_) Remember();
    });
    views_.push_back(view);
  }
  Verdict = Find<VerdictView>(views_);
  Spectrum = Find<SpectrumView>(views_);
  Spectrogram = Find<SpectrogramView>(views_);
  Bar = new QWidget(this);
  CreateControls(Bar);
  layout->addWidget(Bar);
  FrozenBanner = new QLabel(QStringLiteral("FROZEN"), this);
  FrozenBanner->setAlignment(Qt::AlignCenter);
  FrozenBanner->setAttribute(Qt::WA_TransparentForMouseEvents);
  FrozenBanner->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; "
                                             "font-weight: bold; padding: 2px 14px; }")
                                  .arg(kFrozen.name()));
  FrozenBanner->hide();

  // The spectrogram shares the spectrum's axes.
  connect(Spectrum, &SpectrumView::axisChanged, this, [this] {
    const FrequencyAxis axis = Spectrum->Axis();
    Spectrogram->SetFrequencyRange(axis.lowHz, axis.highHz, axis.logarithmic);
  });
  connect(Spectrogram, &SpectrogramView::freezeRequested, this, &AnalysisWindow::SetFrozen);
  connect(Verdict, &VerdictView::clipCleared, this, [this] {
    if (measuring_) measuring_->ResetClipped();
  });
  const FrequencyAxis axis = Spectrum->Axis();
  Spectrogram->SetFrequencyRange(axis.lowHz, axis.highHz, axis.logarithmic);
}

View* AnalysisWindow::ViewOf(std::string_view key) const {
  const std::span<const ViewKind> kinds = ViewKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (key == kinds[i].key) return views_[i];
  }
  return nullptr;
}

// The meter and loudness are measured only while a view shows them.
bool AnalysisWindow::LevelsShown() const {
  for (const char* key : {"level", "loudness"}) {
    if (const View* view = ViewOf(key); view != nullptr && !view->isHidden()) return true;
  }
  return false;
}

void AnalysisWindow::ShowView(std::size_t index, bool shown) {
  if (views_[index]->isHidden() == shown) views_[index]->setVisible(shown);
  if (measuring_) measuring_->SetLevels(LevelsShown());
  if (ViewActions.size() > index) ViewActions[index]->setChecked(shown);
  FitBar();
  PlaceBanner();
  if (!restoring_) Remember();
}

void AnalysisWindow::SetMeasuring(bool on) {
  measuringWanted_ = on;
  if (!on) {
    StopMeasuring();
  } else if (isVisible()) {
    StartMeasuring();
  }
}

bool AnalysisWindow::Measuring() const {
  return measuring_ != nullptr;
}

void AnalysisWindow::StartMeasuring() {
  if (measuring_ || !measuringWanted_) return;
  // Threads that have closed their streams by now go; one still closing is left to finish.
  std::erase_if(stopping_, [](const auto& m) { return m->Finished(); });
  measuring::Options options;
  options.fftSize = fftSize_;
  options.window = fftWindow_;
  device_ = audio::CaptureDevice();
  fullScaleDbSpl_ = options.fullScaleDbSpl = CalibrationOf(device_);
  micFile_ = StoredMicFile(QString::fromStdString(device_));
  options.micResponse = MicResponseOf(micFile_);
  const bool spl = SplShown();
  correction_.reset();
  if (fullScaleDbSpl_) correction_ = SplCorrection{*fullScaleDbSpl_, options.micResponse};
  if (SplShown() != spl) Spectrum->ResetHolds();  // no average of levels in two units
  if (auto* bands = Find<BandsView>(views_)) bands->SetCorrection(correction_);
  UnitBox->setEnabled(correction_.has_value());
  ApplyUnit();
  auto measuring = std::make_unique<MeasuringThread>(
      options, [this] { frameReady_.Post(this, new QEvent(kFrameReady)); });
  measuring->SetMixes(NeedsMixes(Spectrum->Traces().channelView()));
  measuring->SetBands(bands_, bandWeighting_);
  measuring->SetLevels(LevelsShown());
  std::string error;
  if (!measuring->Start(error)) {
    report::Line("cannot measure the sound input: %s", report::Echo(error).c_str());
    return;
  }
  measuring_ = std::move(measuring);
}

void AnalysisWindow::StopMeasuring() {
  if (!measuring_) return;
  measuring_->Stop();
  stopping_.push_back(std::move(measuring_));
  std::erase_if(stopping_, [](const auto& m) { return m->Finished(); });
}

// At the top right of the spectrum's plot, under its legend, where a trace seldom is.
void AnalysisWindow::PlaceBanner() {
  if (FrozenBanner->isHidden()) return;
  FrozenBanner->adjustSize();
  const QWidget* under = Spectrum->isVisible() ? static_cast<QWidget*>(Spectrum) : Verdict;
  const QRect area(under->mapTo(this, QPoint(0, 0)), under->size());
  const int legend = QFontMetrics(AxisFont()).height() + 8;
  const int x = area.right() - PlotMargins().right - FrozenBanner->width() - 8;
  FrozenBanner->move(std::max(area.left(), x), area.top() + legend);
  FrozenBanner->raise();
}

void AnalysisWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitBar();
  PlaceBanner();
}

int AnalysisWindow::BarRowsExtra(int width) const {
  const QLayout* bar = Bar->layout();
  return std::max(0, bar->heightForWidth(width) - bar->minimumSize().height());
}

QSize AnalysisWindow::minimumSizeHint() const {
  const QSize least = layout()->totalMinimumSize();
  return QSize(least.width(), least.height() + BarRowsExtra(least.width()));
}

// The window's least height at its width: a narrower window has more rows of controls, and the
// views keep their least heights above them.
void AnalysisWindow::FitBar() {
  if (!isVisible()) return;  // the controls' sizes are known once shown
  const int least = layout()->totalMinimumSize().height() + BarRowsExtra(width());
  if (minimumHeight() != least) setMinimumHeight(least);
}

bool AnalysisWindow::eventFilter(QObject* watched, QEvent* event) {
  return RangeKey(watched, event) || QWidget::eventFilter(watched, event);
}

bool AnalysisWindow::event(QEvent* event) {
  frameReady_.Received();
  if (event->type() == kFrameReady) {
    TakeFrames();
    return true;
  }
  return QWidget::event(event);
}

void AnalysisWindow::TakeFrames() {
  if (!measuring_ || !measuring_->Take(frame_)) return;
  // The input moved to another device (the main window's input menu moves every stream): its
  // levels read by its own calibration, from a thread made anew for it.
  if (frame_.hasReadings && audio::CaptureDevice() != device_) {
    device_ = audio::CaptureDevice();
    if (CalibrationOf(device_) != fullScaleDbSpl_ ||
        StoredMicFile(QString::fromStdString(device_)) != micFile_) {
      CalibrationChanged();
      return;
    }
  }
  ShowFrame(frame_);
}

// Every frame goes to every view shown; each keeps what it needs of it and repaints itself at
// the frames that carry readings, ten times a second.
void AnalysisWindow::ShowFrame(const MeasuredFrame& frame) {
  if (frozen_) return;
  const bool spl = SplShown();
  if (spl) {
    splFrame_ = frame;
    for (measure::Spectrum& spectrum : splFrame_.spectra) ToDbSpl(*correction_, spectrum);
  }
  for (View* view : views_) {
    if (!view->isHidden()) view->Feed(spl && view == Spectrum ? splFrame_ : frame);
  }
  frameSeconds_ = frame.frameSeconds;
  if (!frame.hasReadings) return;
  ShowAveraged();
  shownReadings_ = frame.readings;
  shownSource_ = frame.source;
}

void AnalysisWindow::ResetLevels() {
  if (measuring_) measuring_->ResetLevels();
}

void AnalysisWindow::SetBands(int bands, char weighting) {
  bands_ = bands;
  bandWeighting_ = weighting;
  if (measuring_) measuring_->SetBands(bands, weighting);
}

void AnalysisWindow::CalibrationChanged() {
  if (!measuring_) return;
  StopMeasuring();
  StartMeasuring();
}

void AnalysisWindow::SetFrozen(bool frozen) {
  FreezeAction->setChecked(frozen);
  if (frozen == frozen_) return;
  frozen_ = frozen;
  FrozenBanner->setVisible(frozen);
  PlaceBanner();
  emit frozenChanged(frozen);
}

void AnalysisWindow::TakeReference() {
  Spectrum->TakeReference();
}

void AnalysisWindow::ResetHolds() {
  Spectrum->ResetHolds();
  if (auto* bands = Find<BandsView>(views_)) bands->ResetHolds();
  ShowAveraged();
}

// ---------------------------------------------------------------------------------------------
// Shown and hidden.

void AnalysisWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitBar();
  if (!event->spontaneous()) StartMeasuring();
}

void AnalysisWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) {
    StopMeasuring();
    Remember();
  }
}

void AnalysisWindow::closeEvent(QCloseEvent* event) {
  Remember();
  QWidget::closeEvent(event);
}

}  // namespace analysis
