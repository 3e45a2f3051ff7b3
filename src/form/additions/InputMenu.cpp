#include "form/additions/InputMenu.h"

#include <QAction>
#include <QActionGroup>
#include <memory>
#include <string>
#include <vector>

#include "audio/backend_choice.h"
#include "platform/Report.h"
#include "settings/Settings.h"

const QEvent::Type TInputMenu::DevicesChangedEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType());

TInputMenu::TInputMenu(QWidget* parent)
    : QMenu(QStringLiteral("Input device"), parent), Group(new QActionGroup(this)) {
  Group->setExclusive(true);
  connect(this, &QMenu::aboutToShow, this, &TInputMenu::Refresh);
  // Called on a thread of the audio layer: only posts. Events still queued when the menu goes
  // are dropped with it, and none is posted once the watch is gone.
  Watch =
      audio::WatchCaptureDevices([this] { Posted.Post(this, new QEvent(DevicesChangedEvent)); });
  Refresh();
}

TInputMenu::~TInputMenu() {
  Watch.reset();  // waits for a post under way
}

bool TInputMenu::event(QEvent* event) {
  Posted.Received();
  if (event->type() == DevicesChangedEvent) {
    Refresh();
    return true;
  }
  return QMenu::event(event);
}

QString TInputMenu::EntryText(const audio::DeviceInfo& device) {
  const QString name = QString::fromStdString(device.name);
  const QString description = QString::fromStdString(device.description);
  QString text = description.isEmpty() || description == name
                     ? name
                     : description + QStringLiteral(" (") + name + QLatin1Char(')');
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));  // no mnemonics in device names
}

void TInputMenu::Refresh() {
  for (QAction* action : actions()) {
    removeAction(action);
    Group->removeAction(action);
    action->deleteLater();  // it may be the one whose trigger called this
  }
  std::vector<audio::DeviceInfo> devices;
  std::string error;
  if (!audio::KnownCaptureDevices(devices, error) || devices.empty()) {
    QAction* none = addAction(
        QStringLiteral("No input device") +
        (error.empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(error)));
    none->setEnabled(false);
    return;
  }
  // The chosen device is checked; while none is chosen, or the chosen one is not there, capture
  // records from the default, which is checked instead.
  const std::string chosen = audio::CaptureDevice();
  bool chosenThere = false;
  for (const audio::DeviceInfo& d : devices) chosenThere = chosenThere || d.name == chosen;
  for (const audio::DeviceInfo& d : devices) {
    QAction* action = addAction(EntryText(d));
    const QString name = QString::fromStdString(d.name);
    action->setData(name);
    action->setToolTip(name);
    action->setCheckable(true);
    action->setChecked(chosenThere ? d.name == chosen : d.isDefault);
    Group->addAction(action);
    connect(action, &QAction::triggered, this, [this, name] { Choose(name); });
  }
}

void TInputMenu::Choose(const QString& name) {
  audio::SetCaptureDevice(name.toStdString());
  RememberInputDevice(name);
  Refresh();
}
