// The program's settings file: named text values kept from one run to the next, in
// $XDG_CONFIG_HOME/vokamir/vokamir.conf (~/.config/vokamir/vokamir.conf when the variable is not
// set). A name is "group/key": "input/device" is the line "device=..." under "[input]".
//
// The file is INI text as Qt's QSettings writes it, and a file it wrote reads the same here; it
// is read and written here, not through QSettings, so that what the program says of it is true:
// - A file is read only when every line is one the program understands (see Settings.cpp).
//   Anything else (a stray byte, a cut section name, a key of nothing) makes the whole file one
//   that cannot be read: it is set aside under a name of its own, vokamir.conf.bad (then
//   vokamir.conf.bad.1, .2 ... never over an earlier one), with one line on standard error, and
//   the settings start from the defaults. Where it cannot be set aside, it stays as it is and
//   nothing is written over it.
// - A save changes the one line of its name, keeps every other line as it was, and replaces the
//   file whole or not at all (a temporary file renamed over it): it says whether it did.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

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
  QString Error() const { return error_; }

  // Where the file is, for messages.
  QString Path() const { return path_; }

 private:
  QString path_;
  QByteArray text_;  // the file as read; empty when there is none
  QString blocked_;  // why nothing may be written at path_ (something there cannot be read)
  QString error_;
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

// The measuring microphone's response file chosen for a capture device (MicResponse.h), as the
// path it was chosen by, beside the device's calibration under "calibration/mic-<the name's UTF-8
// bytes in hex>" ("mic-default" for the default input); empty when none was chosen. The path
// is given back as stored: reading the file (MicResponse::ReadFile) says what is wrong with it.
QString StoredMicFile(const QString& device);
// An empty path: none. False, with the reason in `error`, when the settings file was not written.
bool StoreMicFile(const QString& device, const QString& path, QString& error);
