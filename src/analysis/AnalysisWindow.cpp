#include "analysis/AnalysisWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QToolBar>
#include <QVBoxLayout>
#include <string>

#include "analysis/Look.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"
#include "platform/Report.h"

namespace analysis {

namespace {

const QEvent::Type kFrameReady = static_cast<QEvent::Type>(QEvent::registerEventType());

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
}

void AnalysisWindow::CreateViews() {
  Verdict = new VerdictView(this);
  Spectrum = new SpectrumView(this);
  Spectrogram = new SpectrogramView(this);
  Bar = new QToolBar(this);  // what does not fit goes behind its extension button
  CreateControls(Bar);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Verdict);
  layout->addWidget(Spectrum, 3);
  layout->addWidget(Spectrogram, 1);
  layout->addWidget(Bar);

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
  auto measuring = std::make_unique<MeasuringThread>(
      measuring::Options{}, [this] { frameReady_.Post(this, new QEvent(kFrameReady)); });
  measuring->SetMixes(NeedsMixes(Spectrum->Traces().channelView()));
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

bool AnalysisWindow::event(QEvent* event) {
  frameReady_.Received();
  if (event->type() == kFrameReady) {
    TakeFrames();
    return true;
  }
  return QWidget::event(event);
}

void AnalysisWindow::TakeFrames() {
  if (measuring_ && measuring_->Take(frame_)) ShowFrame(frame_);
}

// Every frame goes into the traces (averages and holds see them all) and the spectrogram's ring;
// the screen is brought up to date with the frames that carry readings, ten times a second, in
// one repaint of the three views.
void AnalysisWindow::ShowFrame(const MeasuredFrame& frame) {
  if (frozen_) return;
  SpectrumTraces& traces = Spectrum->Traces();
  traces.Feed(frame.spectra, frame.timeS);
  const int curve = traces.Shown().empty() ? 0 : traces.Shown().front();
  Spectrogram->SetHistory(SpectrogramView::kDefaultHistorySeconds, frame.frameSeconds);
  if (!traces.Shown().empty()) Spectrogram->AddRow(traces.Live(curve), traces.BinHz(), false);
  if (!frame.hasReadings) return;
  shownReadings_ = frame.readings;
  shownSource_ = frame.source;
  Verdict->SetReadings(frame.readings);
  // The harmonic markers stand on the fundamental of the first shown curve's channel (of L for
  // the mixes).
  const std::size_t channel = curve == 1 ? 1 : 0;
  Spectrum->SetFundamental(channel < frame.readings.channels.size()
                               ? frame.readings.channels[channel].f0Hz
                               : std::nullopt,
                           false);
  Spectrum->TracesChanged();
  Spectrogram->Repaint();
}

void AnalysisWindow::SetFrozen(bool frozen) {
  FreezeAction->setChecked(frozen);
  if (frozen == frozen_) return;
  frozen_ = frozen;
  emit frozenChanged(frozen);
}

void AnalysisWindow::TakeReference() {
  if (Spectrum->Traces().Empty()) return;
  Spectrum->SetReference(Spectrum->Traces().LiveTable());
}

void AnalysisWindow::ResetHolds() {
  Spectrum->Traces().Reset();
  Spectrum->TracesChanged();
}

// ---------------------------------------------------------------------------------------------
// Shown and hidden.

void AnalysisWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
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
