// The analysis window's controls and commands: the bar under the views, the actions with their
// keys, and what a control's change does to the views.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <cmath>

#include "analysis/AnalysisWindow.h"
#include "analysis/Look.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/Views.h"
#include "analysis/model/Smoothing.h"

namespace analysis {

namespace {

struct Choice {
  const char* label;
  int value;
};
const Choice kAveragings[] = {
    {"Off", static_cast<int>(Averaging::kOff)},
    {"Fast", static_cast<int>(Averaging::kFast)},
    {"Slow", static_cast<int>(Averaging::kSlow)},
    {"Until reset", static_cast<int>(Averaging::kUntilReset)},
};
const Choice kChannelViews[] = {
    {"L and R", static_cast<int>(ChannelView::kLeftRight)},
    {"L", static_cast<int>(ChannelView::kLeft)},
    {"R", static_cast<int>(ChannelView::kRight)},
    {"L+R", static_cast<int>(ChannelView::kSum)},
    {"L\u2212R", static_cast<int>(ChannelView::kDifference)},
};

void Fill(QComboBox* box, const auto& choices) {
  for (const Choice& c : choices) box->addItem(QString::fromUtf8(c.label), c.value);
}

}  // namespace

bool AnalysisWindow::NeedsMixes(ChannelView view) {
  return view == ChannelView::kSum || view == ChannelView::kDifference;
}

void AnalysisWindow::CreateControls(QToolBar* bar) {
  const auto labelled = [&](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), bar);
    l->setBuddy(buddy);
    l->setContentsMargins(6, 0, 2, 0);
    bar->addWidget(l);
    bar->addWidget(buddy);
  };
  AveragingBox = new QComboBox(bar);
  Fill(AveragingBox, kAveragings);
  AveragingBox->setItemData(1, QStringLiteral("Exponential, 125 ms"), Qt::ToolTipRole);
  AveragingBox->setItemData(2, QStringLiteral("Exponential, 1 s"), Qt::ToolTipRole);
  AveragingBox->setItemData(3, QStringLiteral("Every frame alike since the last reset"),
                            Qt::ToolTipRole);
  labelled("&Average", AveragingBox);
  MaxHoldBox = new QCheckBox(QStringLiteral("&Max hold"), bar);
  bar->addWidget(MaxHoldBox);
  ChannelsBox = new QComboBox(bar);
  Fill(ChannelsBox, kChannelViews);
  labelled("C&hannels", ChannelsBox);
  AxisBox = new QComboBox(bar);
  AxisBox->addItem(QStringLiteral("Log"), true);
  AxisBox->addItem(QStringLiteral("Linear"), false);
  labelled("A&xis", AxisBox);
  TopBox = new QSpinBox(bar);
  TopBox->setRange(-100, 20);
  TopBox->setSingleStep(10);
  TopBox->setSuffix(QStringLiteral(" dB"));
  TopBox->setValue(0);
  BottomBox = new QSpinBox(bar);
  BottomBox->setRange(-200, -10);
  BottomBox->setSingleStep(10);
  BottomBox->setSuffix(QStringLiteral(" dB"));
  BottomBox->setValue(-120);
  labelled("&Range", TopBox);
  labelled("to", BottomBox);
  HarmonicsBox = new QCheckBox(QStringLiteral("Harmo&nics"), bar);
  bar->addWidget(HarmonicsBox);
  UnitBox = new QComboBox(bar);
  UnitBox->addItem(QStringLiteral("dBFS"), false);
  UnitBox->addItem(QStringLiteral("dB SPL"), true);
  UnitBox->setEnabled(false);
  UnitBox->setToolTip(QStringLiteral("dB SPL once the input is calibrated"));
  labelled("&Unit", UnitBox);
  // The smoothing is the spectrum's own setting: the box follows it, and sets it.
  SmoothingBox = new QComboBox(bar);
  for (const int f : kSmoothingChoices) SmoothingBox->addItem(ToQString(SmoothingName(f)), f);
  labelled("&Smoothing", SmoothingBox);
  connect(SmoothingBox, &QComboBox::currentIndexChanged, this,
          [this] { Spectrum->SetSmoothing(SmoothingBox->currentData().toInt()); });
  connect(Spectrum, &View::settingsChanged, this, [this] {
    SmoothingBox->setCurrentIndex(SmoothingBox->findData(Spectrum->Smoothing()));
    if (AverageReferenceAction != nullptr) {
      AverageReferenceAction->setChecked(Spectrum->AverageAsReference());
    }
  });

  connect(UnitBox, &QComboBox::currentIndexChanged, this, [this] {
    Spectrum->ResetHolds();  // no average of levels in two units
    ApplyControls();
  });
  for (QComboBox* box : {AveragingBox, ChannelsBox, AxisBox}) {
    connect(box, &QComboBox::currentIndexChanged, this, &AnalysisWindow::ApplyControls);
  }
  for (QCheckBox* box : {MaxHoldBox, HarmonicsBox}) {
    connect(box, &QCheckBox::toggled, this, &AnalysisWindow::ApplyControls);
  }
  for (QSpinBox* box : {TopBox, BottomBox}) {
    connect(box, &QSpinBox::valueChanged, this, &AnalysisWindow::ApplyControls);
  }
}

void AnalysisWindow::CreateActions() {
  const auto add = [this](const QString& text, const QList<QKeySequence>& keys, auto handler) {
    auto* action = new QAction(text, this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, handler);
    addAction(action);
    return action;
  };
  FreezeAction = add(QStringLiteral("Freeze"), {Qt::Key_Space}, [this] { SetFrozen(!frozen_); });
  FreezeAction->setCheckable(true);
  FreezeAction->setAutoRepeat(false);
  ReferenceAction =
      add(QStringLiteral("Shown trace as reference"), {Qt::Key_R}, [this] { TakeReference(); });
  AverageReferenceAction = add(QStringLiteral("Average as reference"), {}, [] {});
  AverageReferenceAction->setCheckable(true);
  AverageReferenceAction->setChecked(Spectrum->AverageAsReference());
  connect(AverageReferenceAction, &QAction::toggled, Spectrum,
          &SpectrumView::SetAverageAsReference);
  MarkerPeakAction =
      add(QStringLiteral("Marker to peak"), {Qt::Key_P}, [this] { Spectrum->MarkerToPeak(); });
  ResetAction =
      add(QStringLiteral("Reset holds and average"), {Qt::Key_Backspace}, [this] { ResetHolds(); });
  ClearMarkersAction = add(QStringLiteral("Clear markers"), {QKeySequence::Delete},
                           [this] { Spectrum->ClearMarkers(); });
  SaveReferenceAction = add(QStringLiteral("Save reference..."), {}, [this] { SaveReference(); });
  LoadReferenceAction = add(QStringLiteral("Load reference..."), {}, [this] { LoadReference(); });
  ClearReferenceAction =
      add(QStringLiteral("Clear reference"), {}, [this] { Spectrum->SetReference(std::nullopt); });
  ExportTracesAction = add(QStringLiteral("Traces as CSV..."), {QKeySequence(Qt::CTRL | Qt::Key_E)},
                           [this] { ExportTraces(); });
  ExportPictureAction = add(QStringLiteral("Window as PNG..."),
                            {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { ExportPicture(); });
  ExportVerdictAction = add(QStringLiteral("Verdict as JSON..."),
                            {QKeySequence(Qt::CTRL | Qt::Key_J)}, [this] { ExportVerdict(); });
  CloseAction =
      add(QStringLiteral("Close"), {QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { close(); });
  const std::span<const ViewKind> kinds = ViewKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto* action = new QAction(QString::fromUtf8(kinds[i].title), this);
    action->setCheckable(true);
    action->setChecked(!views_[i]->isHidden());
    connect(action, &QAction::toggled, this, [this, i](bool on) { ShowView(i, on); });
    ViewActions.push_back(action);
  }

  // The freeze and the three menus at the bar's start, before the controls.
  QAction* first = Bar->actions().isEmpty() ? nullptr : Bar->actions().constFirst();
  Bar->insertAction(first, FreezeAction);
  const auto menuButton = [&](const QString& text, const QList<QAction*>& top,
                              const QList<QAction*>& bottom) {
    auto* menu = new QMenu(text, this);
    menu->addActions(top);
    if (!bottom.isEmpty()) {
      menu->addSeparator();
      menu->addActions(bottom);
    }
    auto* button = new QToolButton(Bar);
    button->setText(text);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    Bar->insertWidget(first, button);
  };
  menuButton(
      QStringLiteral("Traces"),
      {ReferenceAction, AverageReferenceAction, ResetAction, MarkerPeakAction, ClearMarkersAction},
      {SaveReferenceAction, LoadReferenceAction, ClearReferenceAction});
  menuButton(QStringLiteral("Export"),
             {ExportTracesAction, ExportPictureAction, ExportVerdictAction}, {});
  menuButton(QStringLiteral("Views"), QList<QAction*>(ViewActions.begin(), ViewActions.end()), {});
  Bar->insertSeparator(first);
  // Nothing on the bar takes Space, Backspace or the letters from the window but the range's
  // boxes while they are being typed in: a click leaves the focus where it was.
  for (QWidget* w : Bar->findChildren<QWidget*>()) {
    if (w != TopBox && w != BottomBox && w->focusPolicy() != Qt::NoFocus) {
      w->setFocusPolicy(Qt::TabFocus);
    }
  }
}

void AnalysisWindow::ApplyControls() {
  if (restoring_) return;
  Spectrum->SetAveraging(static_cast<Averaging>(AveragingBox->currentData().toInt()));
  Spectrum->SetMaxHold(MaxHoldBox->isChecked());
  const auto view = static_cast<ChannelView>(ChannelsBox->currentData().toInt());
  Spectrum->SetChannelView(view);
  Spectrogram->SetChannelView(view);
  if (measuring_) measuring_->SetMixes(NeedsMixes(view));
  Spectrum->SetLogarithmic(AxisBox->currentData().toBool());
  Spectrum->SetHarmonics(HarmonicsBox->isChecked());
  // The range keeps at least 10 dB: the box not moved gives way.
  int top = TopBox->value(), bottom = BottomBox->value();
  if (bottom > top - 10) {
    if (sender() == BottomBox) {
      top = bottom + 10;
    } else {
      bottom = top - 10;
    }
    const QSignalBlocker blockTop(TopBox), blockBottom(BottomBox);
    TopBox->setValue(top);
    BottomBox->setValue(bottom);
  }
  ApplyUnit();  // the spectrogram has a range of its own
  Remember();
}

// The spectrum's unit, and its range in it.
void AnalysisWindow::ApplyUnit() {
  const int shift = SplShiftDb();
  Spectrum->SetUnit(SplShown() ? QStringLiteral("dB SPL") : QStringLiteral("dBFS"));
  Spectrum->SetLevelRange(BottomBox->value() + shift, TopBox->value() + shift);
}

bool AnalysisWindow::SplShown() const {
  return correction_.has_value() && UnitBox->currentData().toBool();
}

// In dB SPL the range's values are read above the calibration rounded up to 10 dB: a full-scale
// sine at the range's top as in dBFS, the grid on round levels.
int AnalysisWindow::SplShiftDb() const {
  return SplShown() ? static_cast<int>(std::ceil(correction_->fullScaleDbSpl / 10) * 10) : 0;
}

}  // namespace analysis
