// The analysis window's controls and commands: the bar under the views, the actions with their
// keys, and what a control's change does to the views.
//
// The bar lays its controls out in rows, as many as the window's width needs (a caption stays
// with its box): at the least size every control is still on the screen and one Tab or click
// away, where a tool bar would hide the last ones behind an extension menu.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "analysis/AnalysisWindow.h"
#include "analysis/Look.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/Views.h"
#include "analysis/model/Smoothing.h"

namespace analysis {

namespace detail {

// Its widgets left to right, in rows as wide as it is, each row as high as its highest widget,
// which it centres vertically.
class BarFlow final : public QLayout {
 public:
  explicit BarFlow(QWidget* parent) : QLayout(parent) {
    setContentsMargins(4, 2, 4, 2);
    setSpacing(6);
  }
  ~BarFlow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void Insert(int index, QWidget* widget) {
    addChildWidget(widget);
    items_.insert(std::clamp<qsizetype>(index, 0, items_.size()), new QWidgetItem(widget));
    invalidate();
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override {
    return i >= 0 && i < items_.size() ? items_[i] : nullptr;
  }
  QLayoutItem* takeAt(int i) override {
    return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }
  // One row of everything; at least the widest widget.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    int width = 0, height = 0;
    for (const QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;
      width += item->sizeHint().width() + (width > 0 ? spacing() : 0);
      height = std::max(height, item->sizeHint().height());
    }
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
  }
  QSize minimumSize() const override {
    const QMargins m = contentsMargins();
    QSize least;
    for (const QLayoutItem* item : items_) {
      if (!item->isEmpty()) least = least.expandedTo(item->sizeHint());
    }
    return least + QSize(m.left() + m.right(), m.top() + m.bottom());
  }

 private:
  // The height the rows take in `rect`'s width; with `place`, the widgets go there.
  int Arrange(const QRect& rect, bool place) const {
    const QRect room = rect.marginsRemoved(contentsMargins());
    int y = room.top();
    qsizetype first = 0;  // the row's first item
    while (first < items_.size()) {
      int width = 0, height = 0;
      qsizetype end = first;
      for (; end < items_.size(); ++end) {
        if (items_[end]->isEmpty()) continue;
        const QSize hint = items_[end]->sizeHint();
        const int wider = width + (width > 0 ? spacing() : 0) + hint.width();
        if (width > 0 && wider > room.width()) break;
        width = wider;
        height = std::max(height, hint.height());
      }
      if (place) {
        int x = room.left();
        for (qsizetype i = first; i < end; ++i) {
          if (items_[i]->isEmpty()) continue;
          const QSize hint = items_[i]->sizeHint();
          items_[i]->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
          x += hint.width() + spacing();
        }
      }
      if (height > 0) y += height + spacing();
      first = end;
    }
    const QMargins m = contentsMargins();
    return std::max(0, y - room.top() - spacing()) + m.top() + m.bottom();
  }

  QList<QLayoutItem*> items_;
};

}  // namespace detail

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

const Choice kWindows[] = {
    {"Hann", static_cast<int>(measure::Window::kHann)},
    {"Flat-top", static_cast<int>(measure::Window::kFlatTop)},
    {"Blackman-Harris", static_cast<int>(measure::Window::kBlackmanHarris)},
};

void Fill(QComboBox* box, const auto& choices) {
  for (const Choice& c : choices) box->addItem(QString::fromUtf8(c.label), c.value);
}

}  // namespace

bool AnalysisWindow::NeedsMixes(ChannelView view) {
  return view == ChannelView::kSum || view == ChannelView::kDifference;
}

void AnalysisWindow::CreateControls(QWidget* bar) {
  auto* flow = new detail::BarFlow(bar);
  // A caption and its box stay together on one row.
  const auto group = [&](std::initializer_list<QWidget*> widgets) {
    auto* g = new QWidget(bar);
    auto* row = new QHBoxLayout(g);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (QWidget* w : widgets) {
      w->setParent(g);
      row->addWidget(w);
    }
    flow->addWidget(g);
  };
  const auto label = [&](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), bar);
    l->setBuddy(buddy);
    l->setContentsMargins(4, 0, 0, 0);
    return l;
  };
  AveragingBox = new QComboBox(bar);
  Fill(AveragingBox, kAveragings);
  AveragingBox->setItemData(1, QStringLiteral("Exponential, 125 ms"), Qt::ToolTipRole);
  AveragingBox->setItemData(2, QStringLiteral("Exponential, 1 s"), Qt::ToolTipRole);
  AveragingBox->setItemData(3, QStringLiteral("Every frame alike since the last reset"),
                            Qt::ToolTipRole);
  AveragedLabel = new QLabel(bar);
  AveragedLabel->setToolTip(QStringLiteral("Frames in the average, and the audio they span"));
  AveragedLabel->setMinimumWidth(
      AveragedLabel->fontMetrics().horizontalAdvance(QStringLiteral("9999 frames, 999.9 s")));
  group({label("&Average", AveragingBox), AveragingBox, AveragedLabel});
  MaxHoldBox = new QCheckBox(QStringLiteral("&Max hold"), bar);
  flow->addWidget(MaxHoldBox);
  ChannelsBox = new QComboBox(bar);
  Fill(ChannelsBox, kChannelViews);
  group({label("C&hannels", ChannelsBox), ChannelsBox});
  AxisBox = new QComboBox(bar);
  AxisBox->addItem(QStringLiteral("Log"), true);
  AxisBox->addItem(QStringLiteral("Linear"), false);
  group({label("A&xis", AxisBox), AxisBox});
  TopBox = new QSpinBox(bar);
  TopBox->setRange(-100, 20);
  TopBox->setValue(0);
  BottomBox = new QSpinBox(bar);
  BottomBox->setRange(-200, -10);
  BottomBox->setValue(-120);
  for (QSpinBox* box : {TopBox, BottomBox}) {
    box->setSingleStep(10);
    box->setSuffix(QStringLiteral(" dB"));
    // A value typed applies at Return or when the box is left, not at each keystroke: "-1" on
    // the way to "-140" moves nothing.
    box->setKeyboardTracking(false);
    box->installEventFilter(this);
    if (auto* edit = box->findChild<QLineEdit*>()) {
      edit->installEventFilter(this);
      connect(edit, &QLineEdit::textEdited, this, [this, box] { typedIn_ = box; });
    }
  }
  group({label("&Range", TopBox), TopBox, label("to", BottomBox), BottomBox});
  HarmonicsBox = new QCheckBox(QStringLiteral("Harmo&nics"), bar);
  flow->addWidget(HarmonicsBox);
  UnitBox = new QComboBox(bar);
  UnitBox->addItem(QStringLiteral("dBFS"), false);
  UnitBox->addItem(QStringLiteral("dB SPL"), true);
  UnitBox->setEnabled(false);
  UnitBox->setToolTip(QStringLiteral("dB SPL once the input is calibrated"));
  group({label("&Unit", UnitBox), UnitBox});
  // The smoothing is the spectrum's own setting: the box follows it, and sets it.
  SmoothingBox = new QComboBox(bar);
  for (const int f : kSmoothingChoices) SmoothingBox->addItem(ToQString(SmoothingName(f)), f);
  group({label("&Smoothing", SmoothingBox), SmoothingBox});
  connect(SmoothingBox, &QComboBox::currentIndexChanged, this,
          [this] { Spectrum->SetSmoothing(SmoothingBox->currentData().toInt()); });
  connect(Spectrum, &View::settingsChanged, this, [this] {
    SmoothingBox->setCurrentIndex(SmoothingBox->findData(Spectrum->Smoothing()));
    if (AverageReferenceAction != nullptr) {
      AverageReferenceAction->setChecked(Spectrum->AverageAsReference());
    }
  });
  FftSizeBox = new QComboBox(bar);
  for (int size = 1024; size <= 32768; size *= 2) FftSizeBox->addItem(QString::number(size), size);
  FftSizeBox->setToolTip(QStringLiteral("The analysis frame, in samples"));
  group({label("&FFT", FftSizeBox), FftSizeBox});
  WindowBox = new QComboBox(bar);
  for (const Choice& c : kWindows) WindowBox->addItem(QString::fromUtf8(c.label), c.value);
  group({label("&Window", WindowBox), WindowBox});
  // The check boxes' marks light, so that an unchecked one shows on the dark bar.
  for (QCheckBox* box : {MaxHoldBox, HarmonicsBox}) LightCheckMark(box);

  connect(UnitBox, &QComboBox::currentIndexChanged, this, [this] {
    Spectrum->ResetHolds();  // no average of levels in two units
    ApplyControls();
  });
  for (QComboBox* box : {AveragingBox, ChannelsBox, AxisBox}) {
    connect(box, &QComboBox::currentIndexChanged, this, &AnalysisWindow::ApplyControls);
  }
  for (QComboBox* box : {FftSizeBox, WindowBox}) {
    connect(box, &QComboBox::currentIndexChanged, this, &AnalysisWindow::ApplyAnalysis);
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
  auto* flow = static_cast<detail::BarFlow*>(Bar->layout());
  int at = 0;
  auto* freeze = new QToolButton(Bar);
  freeze->setDefaultAction(FreezeAction);
  flow->Insert(at++, freeze);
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
    flow->Insert(at++, button);
  };
  menuButton(
      QStringLiteral("Traces"),
      {ReferenceAction, AverageReferenceAction, ResetAction, MarkerPeakAction, ClearMarkersAction},
      {SaveReferenceAction, LoadReferenceAction, ClearReferenceAction});
  menuButton(QStringLiteral("Export"),
             {ExportTracesAction, ExportPictureAction, ExportVerdictAction}, {});
  menuButton(QStringLiteral("Views"), QList<QAction*>(ViewActions.begin(), ViewActions.end()), {});
  // Nothing on the bar takes Space, Backspace or the letters from the window but the range's
  // boxes while they are being typed in: a click leaves the focus where it was, Tab reaches
  // each control.
  for (QWidget* w : Bar->findChildren<QWidget*>()) {
    if (w->focusPolicy() == Qt::NoFocus) continue;
    if (qobject_cast<QLineEdit*>(w) != nullptr || w == TopBox || w == BottomBox) continue;
    w->setFocusPolicy(Qt::TabFocus);
    w->installEventFilter(this);  // Escape leaves it
  }
}

// Escape on a control of the bar hands the focus to the spectrum. The range's boxes: a window
// key that a number has no use for goes to the window (Space, R,
// Ctrl+E...), and so do Backspace and Delete until the box is typed in; Return applies what was
// typed and Escape takes it back, each handing the focus back to the spectrum.
bool AnalysisWindow::RangeKey(QObject* watched, QEvent* event) {
  // Escape leaves any control of the bar for the spectrum.
  if (event->type() == QEvent::KeyPress && watched != TopBox && watched != BottomBox &&
      qobject_cast<QLineEdit*>(watched) == nullptr &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    Spectrum->setFocus(Qt::OtherFocusReason);
    return true;
  }
  QObject* box = watched;
  if (qobject_cast<QLineEdit*>(watched) != nullptr) box = watched->parent();
  if (box != TopBox && box != BottomBox) return false;
  auto* spin = static_cast<QSpinBox*>(box);
  switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      typedIn_ = nullptr;
      return false;
    case QEvent::ShortcutOverride: {
      const auto* key = static_cast<QKeyEvent*>(event);
      const QKeySequence pressed(key->keyCombination());
      const bool editing = (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) &&
                           key->modifiers() == Qt::NoModifier && typedIn_ == box;
      if (editing) return false;
      for (const QAction* action : actions()) {
        if (action->shortcuts().contains(pressed)) {
          event->ignore();  // the window's shortcut takes it
          return true;
        }
      }
      return false;
    }
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        spin->interpretText();
      } else if (key == Qt::Key_Escape) {
        spin->setValue(spin->value());  // the text as the value applied
      } else {
        return false;
      }
      typedIn_ = nullptr;
      Spectrum->setFocus(Qt::OtherFocusReason);
      return true;
    }
    default:
      return false;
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
  ShowAveraged();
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

// The thread is made anew for another frame or window, from the next audio on.
void AnalysisWindow::ApplyAnalysis() {
  if (restoring_) return;
  fftSize_ = FftSizeBox->currentData().toInt();
  fftWindow_ = static_cast<measure::Window>(WindowBox->currentData().toInt());
  if (measuring_) {
    StopMeasuring();
    StartMeasuring();
  }
  Remember();
}

// "12 frames, 0.6 s" while averaging, nothing else. The bar is fitted anew only when the label
// comes or goes or its text changes: a frame that changes nothing there costs nothing.
void AnalysisWindow::ShowAveraged() {
  const SpectrumTraces& traces = Spectrum->Traces();
  QString text;
  if (traces.averaging() != Averaging::kOff) {
    const long long frames = traces.AveragedFrames();
    text = QStringLiteral("%1 frame%2, %3 s")
               .arg(frames)
               .arg(frames == 1 ? QString() : QStringLiteral("s"))
               .arg(static_cast<double>(frames) * frameSeconds_, 0, 'f', 1);
  }
  if (text == AveragedLabel->text() && AveragedLabel->isHidden() == text.isEmpty()) return;
  AveragedLabel->setText(text);
  AveragedLabel->setVisible(!text.isEmpty());
  FitBar();
}

}  // namespace analysis
