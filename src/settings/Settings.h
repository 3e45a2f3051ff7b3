// The program's settings file for the windows' Qt code: the same reader and writer as the
// measuring program's (settings/Store.h, no Qt), its texts as QString at this edge. What the file
// holds, where it is and what a file that cannot be read does are said there.
#pragma once

#include <QString>
#include <optional>

#include "settings/Store.h"

class SettingsFile {
 public:
  // The file as it is now; one that cannot be read is set aside (or left alone) here, and said
  // so once.
  SettingsFile();

  // The value of `name`; empty when the file has none.
  QString Load(const QString& name) const;
  // Sets `name` to `value` and writes the file at once. False, with Error() saying why, when the
  // file was not written. `name` is a group and a key of letters, digits, '_', '-' and '.'.
  bool Save(const QString& name, const QString& value);
  // Why the last Save failed.
  QString Error() const { return QString::fromStdString(store_.Error()); }

  // Where the file is, for messages.
  QString Path() const { return QString::fromStdString(store_.Path()); }

 private:
  settings::Store store_;
};

// The capture device chosen in the input menu, as the settings file keeps it for the next start,
// under "input/device"; empty when none was chosen. The main window's menu remembers it; both
// windows and --measure start from it.
QString RememberedInputDevice();
void RememberInputDevice(const QString& name);

// A sound level calibration: the dB SPL that a full-scale sine reads on a capture device, and
// the day it was made ("2027-01-03"). Kept per device (the empty name: the default input) under
// "calibration/spl-<the name's UTF-8 bytes in hex>" ("spl-default" for the default input) as "<dB>
// <day>".
struct Calibration {
  double fullScaleDbSpl = 0;
  QString day;
};
std::optional<Calibration> StoredCalibration(const QString& device);
// False, with the reason in `error`, when the settings file was not written.
bool StoreCalibration(const QString& device, const Calibration& calibration, QString& error);

// The microphone file chosen for a capture device (Store.h says how it is kept).
QString StoredMicFile(const QString& device);
// An empty path: none. False, with the reason in `error`, when the settings file was not written.
bool StoreMicFile(const QString& device, const QString& path, QString& error);
