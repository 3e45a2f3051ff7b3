#include "analysis/AnalysisWindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "analysis/Look.h"
#include "analysis/SpectrogramView.h"
#include "analysis/SpectrumView.h"
#include "analysis/VerdictView.h"
#include "platform/Report.h"
#include "settings/Settings.h"
#include "ui/Dialogs.h"

namespace analysis {

namespace {

// A reference file larger than this is not one: reading stops once it has read more.
constexpr qint64 kLargestReference = 64 << 20;

// The bytes of a reference file, read only from a regular file and never past
// kLargestReference, whatever size the file claims; nothing, with `reason`, otherwise. A device
// (/dev/zero would never end), a pipe (one with no writer would hold the window until one came),
// a socket or a folder is refused before anything is read: the open does not wait (O_NONBLOCK)
// and the kind of file is taken from the open descriptor, so nothing can be swapped in between.
std::optional<QByteArray> ReadReferenceFile(const QString& path, QString& reason) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  std::optional<QByteArray> text;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    reason = QString::fromLocal8Bit(std::strerror(errno));
  } else if (!S_ISREG(status.st_mode)) {
    reason = QStringLiteral("not a regular file (a device, a pipe or a folder): not a reference");
  } else {
    QByteArray bytes;
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        break;
      }
      if (n == 0) {
        text = std::move(bytes);
        break;
      }
      if (bytes.size() + n > kLargestReference) {
        reason = QStringLiteral("larger than %1 MiB: not a reference").arg(kLargestReference >> 20);
        break;
      }
      bytes.append(chunk, n);
    }
  }
  close(fd);
  return text;
}

// Room left for the window frame's border at the sides and the bottom (a few pixels with most
// window managers; the title bar's height is the style's).
constexpr int kFrameBorder = 8;

// Where the window goes as saved, fitted to the screen it lands on: nothing when the saved
// geometry is not one (not Qt's saveGeometry format, an empty or inverted rectangle, one on no
// screen there is now), else the rectangle moved and shrunk, if need be, to lie within that
// screen's available area with room for a frame around it and a title bar above it. Settings
// written by hand, or by a larger screen, never make a window larger than the screen or one whose
// controls are off it.
struct SavedPlace {
  QRect rect;
  bool maximized = false;
  bool fullScreen = false;
};
std::optional<SavedPlace> FittedGeometry(const QByteArray& saved, int titleBar) {
  // QWidget::saveGeometry's layout (formats 1 to 3).
  QDataStream in(saved);
  in.setVersion(QDataStream::Qt_4_0);
  quint32 magic = 0;
  quint16 major = 0, minor = 0;
  in >> magic >> major >> minor;
  if (magic != 0x1D9D0CB || major < 1 || major > 3) return std::nullopt;
  QRect frame, normal, geometry;
  qint32 screenNumber = 0, screenWidth = 0;
  quint8 maximized = 0, fullScreen = 0;
  in >> frame >> normal >> screenNumber >> maximized >> fullScreen;
  if (major > 1) in >> screenWidth;
  if (major > 2) in >> geometry;
  if (in.status() != QDataStream::Ok) return std::nullopt;
  SavedPlace place;
  place.maximized = maximized != 0;
  place.fullScreen = fullScreen != 0;
  const QRect wanted = major > 2 && !place.maximized && !place.fullScreen ? geometry : normal;
  if (!wanted.isValid()) return std::nullopt;  // empty, or inverted
  // The screen that holds most of it.
  const QScreen* screen = nullptr;
  qint64 most = 0;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->availableGeometry() & wanted;
    const qint64 area = qint64(common.width()) * common.height();
    if (area > most) {
      most = area;
      screen = s;
    }
  }
  if (screen == nullptr) return std::nullopt;
  const QRect room =
      screen->availableGeometry().adjusted(kFrameBorder, titleBar, -kFrameBorder, -kFrameBorder);
  if (room.isEmpty()) return std::nullopt;
  const QSize size = wanted.size().boundedTo(room.size());
  const int x = std::clamp(wanted.x(), room.left(), room.left() + room.width() - size.width());
  const int y = std::clamp(wanted.y(), room.top(), room.top() + room.height() - size.height());
  place.rect = QRect(QPoint(x, y), size);
  return place;
}

const QEvent::Type kFrameReady = static_cast<QEvent::Type>(QEvent::registerEventType());

// The window's settings in the program's settings file, group [analysis].
QString Key(const char* name) {
  return QStringLiteral("analysis/") + QLatin1String(name);
}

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

bool NeedsMixes(ChannelView view) {
  return view == ChannelView::kSum || view == ChannelView::kDifference;
}

void Fill(QComboBox* box, const auto& choices) {
  for (const Choice& c : choices) box->addItem(QString::fromUtf8(c.label), c.value);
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
      add(QStringLiteral("Live trace as reference"), {Qt::Key_R}, [this] { TakeReference(); });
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

  // The freeze and the two menus at the bar's start, before the controls.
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
  menuButton(QStringLiteral("Traces"), {ReferenceAction, ResetAction, ClearMarkersAction},
             {SaveReferenceAction, LoadReferenceAction, ClearReferenceAction});
  menuButton(QStringLiteral("Export"),
             {ExportTracesAction, ExportPictureAction, ExportVerdictAction}, {});
  Bar->insertSeparator(first);
  // Nothing on the bar takes Space, Backspace or the letters from the window but the range's
  // boxes while they are being typed in: a click leaves the focus where it was.
  for (QWidget* w : Bar->findChildren<QWidget*>()) {
    if (w != TopBox && w != BottomBox && w->focusPolicy() != Qt::NoFocus) {
      w->setFocusPolicy(Qt::TabFocus);
    }
  }
}

// The settings as last left; what is not there, or not understood, stays at its default.
void AnalysisWindow::Restore() {
  restoring_ = true;
  const SettingsFile file;
  const auto load = [&](const char* name) { return file.Load(Key(name)); };
  const auto select = [](QComboBox* box, const QVariant& value) {
    const int i = box->findData(value);
    if (i >= 0) box->setCurrentIndex(i);
  };
  const auto flag = [&](const char* name, bool otherwise) {
    const QString value = load(name);
    return value == QLatin1String("true")    ? true
           : value == QLatin1String("false") ? false
                                             : otherwise;
  };
  const auto number = [&](const char* name, int otherwise) {
    bool ok = false;
    const int value = load(name).toInt(&ok);
    return ok ? value : otherwise;
  };
  if (const auto a = AveragingFromName(load("averaging").toStdString())) {
    select(AveragingBox, static_cast<int>(*a));
  }
  if (const auto v = ChannelViewFromName(load("channels").toStdString())) {
    select(ChannelsBox, static_cast<int>(*v));
  }
  select(AxisBox, flag("logarithmic", true));
  MaxHoldBox->setChecked(flag("maxHold", false));
  HarmonicsBox->setChecked(flag("harmonics", false));
  TopBox->setValue(number("topDb", 0));
  BottomBox->setValue(number("bottomDb", -120));
  restoring_ = false;
  ApplyControls();
  const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  if (const std::optional<SavedPlace> place =
          FittedGeometry(QByteArray::fromBase64(load("geometry").toLatin1()), titleBar)) {
    setGeometry(place->rect);
    if (place->maximized) setWindowState(windowState() | Qt::WindowMaximized);
    if (place->fullScreen) setWindowState(windowState() | Qt::WindowFullScreen);
  } else {
    resize(kDefaultWidth, kDefaultHeight);
  }
}

// Writes what differs from the file: the settings, and the geometry once the window has been
// shown.
void AnalysisWindow::Remember() const {
  SettingsFile file;
  const auto bit = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
  std::vector<std::pair<const char*, QString>> values = {
      {"averaging", ToQString(AveragingName(Spectrum->Traces().averaging()))},
      {"channels", ToQString(ChannelViewName(Spectrum->Traces().channelView()))},
      {"logarithmic", bit(Spectrum->Logarithmic())},
      {"maxHold", bit(Spectrum->Traces().maxHold())},
      {"harmonics", bit(Spectrum->Harmonics())},
      {"topDb", QString::number(static_cast<int>(Spectrum->TopDb()))},
      {"bottomDb", QString::number(static_cast<int>(Spectrum->BottomDb()))},
  };
  if (testAttribute(Qt::WA_WState_ExplicitShowHide)) {
    values.emplace_back("geometry", QString::fromLatin1(saveGeometry().toBase64()));
  }
  for (const auto& [name, value] : values) {
    if (file.Load(Key(name)) == value) continue;
    if (!file.Save(Key(name), value)) {
      report::Line("cannot remember the analysis window's settings in %s",
                   report::Echo(file.Path().toStdString()).c_str());
      return;
    }
  }
}

void AnalysisWindow::ApplyControls() {
  if (restoring_) return;
  SpectrumTraces& traces = Spectrum->Traces();
  traces.SetAveraging(static_cast<Averaging>(AveragingBox->currentData().toInt()));
  traces.SetMaxHold(MaxHoldBox->isChecked());
  const auto view = static_cast<ChannelView>(ChannelsBox->currentData().toInt());
  traces.SetChannelView(view);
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
  Spectrum->SetLevelRange(bottom, top);
  Spectrogram->SetLevelRange(bottom, top);
  Spectrum->TracesChanged();
  Remember();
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
// Saving and loading.

QString AnalysisWindow::DialogPath(const QString& caption, const QString& name,
                                   const QString& filter, bool save) {
  return dialogs::AskPath(this, folder_, caption, name, filter, save);
}

void AnalysisWindow::ReportFailure(const QString& text) {
  dialogs::ShowFailure(this, QStringLiteral("Vokamir Analysis"), text);
}

bool AnalysisWindow::WriteAtomically(const QString& path, const QByteArray& bytes) {
  const QString failure = dialogs::SaveWhole(path, bytes);
  if (failure.isNull()) return true;
  ReportFailure(failure);
  return false;
}

QByteArray AnalysisWindow::TracesText() const {
  const std::optional<TraceTable>& reference = Spectrum->Reference();
  return QByteArray::fromStdString(
      TableText(Spectrum->Traces().ShownTable(reference ? &*reference : nullptr)));
}

QByteArray AnalysisWindow::VerdictRecords() const {
  QByteArray records;
  if (!shownReadings_) return records;
  for (std::size_t c = 0; c < shownReadings_->channels.size(); ++c) {
    records += measure::RecordJsonLine(*shownReadings_, c, shownSource_);
  }
  return records;
}

bool AnalysisWindow::SaveReference() {
  if (!Spectrum->Reference()) {
    ReportFailure(QStringLiteral("There is no reference to save: press R to take the live trace."));
    return false;
  }
  const QByteArray text = QByteArray::fromStdString(TableText(*Spectrum->Reference()));
  const QString path =
      AskPath(QStringLiteral("Save reference"), QStringLiteral("vokamir-reference.csv"),
              QStringLiteral("CSV files (*.csv)"), true);
  return !path.isEmpty() && WriteAtomically(path, text);
}

bool AnalysisWindow::LoadReference() {
  const QString path = AskPath(QStringLiteral("Load reference"), QString(),
                               QStringLiteral("CSV files (*.csv);;All files (*)"), false);
  if (path.isEmpty()) return false;
  QString reason;
  const QByteArray text = ReadReferenceFile(path, reason).value_or(QByteArray());
  std::optional<TraceTable> table;
  if (reason.isNull()) {
    std::string error;
    table = ParseTable(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                       &error);
    if (!table) reason = QString::fromStdString(error);
  }
  if (!reason.isNull()) {
    ReportFailure(
        QStringLiteral("Cannot load %1:\n%2").arg(QDir::toNativeSeparators(path), reason));
    return false;
  }
  Spectrum->SetReference(std::move(table));
  return true;
}

bool AnalysisWindow::ExportTraces() {
  if (Spectrum->Traces().Empty()) {
    ReportFailure(QStringLiteral("Nothing has been measured yet."));
    return false;
  }
  const QByteArray text = TracesText();
  const QString path =
      AskPath(QStringLiteral("Export traces as CSV"), QStringLiteral("vokamir-traces.csv"),
              QStringLiteral("CSV files (*.csv)"), true);
  return !path.isEmpty() && WriteAtomically(path, text);
}

bool AnalysisWindow::ExportPicture() {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  grab().toImage().save(&buffer, "PNG");
  const QString path =
      AskPath(QStringLiteral("Export window as PNG"), QStringLiteral("vokamir-analysis.png"),
              QStringLiteral("PNG pictures (*.png)"), true);
  return !path.isEmpty() && WriteAtomically(path, png);
}

bool AnalysisWindow::ExportVerdict() {
  const QByteArray records = VerdictRecords();
  if (records.isEmpty()) {
    ReportFailure(QStringLiteral("Nothing has been measured yet."));
    return false;
  }
  const QString path =
      AskPath(QStringLiteral("Export verdict as JSON"), QStringLiteral("vokamir-verdict.jsonl"),
              QStringLiteral("JSON Lines (*.jsonl *.json)"), true);
  return !path.isEmpty() && WriteAtomically(path, records);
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
