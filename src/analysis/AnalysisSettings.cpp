// The analysis window's settings in the program's settings file, group [analysis]: restored
// when a window is made, remembered when a control changes and when it is hidden or closed.
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>
#include <utility>
#include <vector>

#include "analysis/AnalysisWindow.h"
#include "analysis/Look.h"
#include "analysis/SpectrumView.h"
#include "analysis/Views.h"
#include "platform/Report.h"
#include "settings/Settings.h"

namespace analysis {

namespace {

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

// The window's settings in the program's settings file, group [analysis].
QString Key(const QString& name) {
  return QStringLiteral("analysis/") + name;
}
QString Key(const char* name) {
  return Key(QString::fromLatin1(name));
}

}  // namespace

// The settings as last left; what is not there, or not understood, stays at its default.
void AnalysisWindow::Restore() {
  restoring_ = true;
  const SettingsFile file;
  const auto load = [&](const auto& name) { return file.Load(Key(name)); };
  const auto select = [](QComboBox* box, const QVariant& value) {
    const int i = box->findData(value);
    if (i >= 0) box->setCurrentIndex(i);
  };
  const auto flag = [&](const auto& name, bool otherwise) {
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
  select(UnitBox, flag("dbSpl", false));  // the spectrum in dB SPL, while calibrated
  // The analysis frame: one of the sizes offered, written as the program writes it; the window
  // by its name. Anything else is the default.
  const int size = FftSizeBox->findData(number("fftSize", fftSize_));
  if (size >= 0 && load("fftSize") == FftSizeBox->itemText(size)) {
    FftSizeBox->setCurrentIndex(size);
  } else {
    FftSizeBox->setCurrentIndex(FftSizeBox->findData(fftSize_));
  }
  const auto window = measure::WindowFromName(load("window").toStdString());
  WindowBox->setCurrentIndex(WindowBox->findData(static_cast<int>(window.value_or(fftWindow_))));
  fftSize_ = FftSizeBox->currentData().toInt();
  fftWindow_ = static_cast<measure::Window>(WindowBox->currentData().toInt());
  TopBox->setValue(number("topDb", 0));
  BottomBox->setValue(number("bottomDb", -120));
  const std::span<const ViewKind> kinds = ViewKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const QString key = QLatin1String(kinds[i].key);
    ShowView(i, flag(QString(key + QLatin1String("Shown")), kinds[i].shownAtFirst));
    views_[i]->RestoreSettings(
        [&](const QString& name) { return file.Load(Key(QString(key + name))); });
  }
  restoring_ = false;
  ApplyControls();
  const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  if (const std::optional<SavedPlace> place =
          FittedGeometry(QByteArray::fromBase64(load("geometry").toLatin1()), titleBar)) {
    setGeometry(place->rect);
    geometryRestored_ = true;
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
  ViewSettings values = {
      {"averaging", ToQString(AveragingName(Spectrum->Traces().averaging()))},
      {"channels", ToQString(ChannelViewName(Spectrum->Traces().channelView()))},
      {"logarithmic", bit(Spectrum->Logarithmic())},
      {"maxHold", bit(Spectrum->Traces().maxHold())},
      {"harmonics", bit(Spectrum->Harmonics())},
      {"dbSpl", bit(UnitBox->currentData().toBool())},
      {"topDb", QString::number(TopBox->value())},  // in dBFS, as the boxes have it
      {"bottomDb", QString::number(BottomBox->value())},
      {"fftSize", QString::number(fftSize_)},
      {"window", ToQString(measure::WindowName(fftWindow_))},
  };
  const std::span<const ViewKind> kinds = ViewKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const QString key = QLatin1String(kinds[i].key);
    values.emplace_back(QString(key + QLatin1String("Shown")), bit(!views_[i]->isHidden()));
    for (auto& [name, value] : views_[i]->Settings())
      values.emplace_back(QString(key + name), value);
  }
  if (testAttribute(Qt::WA_WState_ExplicitShowHide)) {
    values.emplace_back(QStringLiteral("geometry"), QString::fromLatin1(saveGeometry().toBase64()));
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

}  // namespace analysis
