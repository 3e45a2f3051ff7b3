// The "Input device" menu: the capture devices the sound system offers, by description and
// name, the one capture records from checked. Choosing one moves capture to it at once (the
// running stream follows; nothing restarts) and remembers it for the next start.
//
// The list is what the audio layer knows without asking the sound server (a hung server never
// holds up the window): a backend that watches its devices tells the menu when they change, and
// the menu rebuilds its entries on the GUI thread, shown or not; otherwise they are read anew
// each time the menu is about to show.
#pragma once

#include <QEvent>
#include <QMenu>
#include <QString>
#include <memory>

#include "audio/backend.h"
#include "audio/capture_device.h"
#include "ui/PostedEvents.h"

class QActionGroup;

class TInputMenu final : public QMenu {
 public:
  explicit TInputMenu(QWidget* parent = nullptr);
  ~TInputMenu() override;

  // Rebuilds the entries from what the layer knows now.
  void Refresh();
  // What choosing the entry of `name` does: capture moves there, and the choice is remembered.
  void Choose(const QString& name);

  // The text of a device's entry.
  static QString EntryText(const audio::DeviceInfo& device);

 protected:
  bool event(QEvent* event) override;

 private:
  static const QEvent::Type DevicesChangedEvent;

  QActionGroup* Group;
  PostedEvents Posted;                        // the watch's notifications
  std::unique_ptr<audio::DeviceWatch> Watch;  // posts DevicesChangedEvent to the menu
};
