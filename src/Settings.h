// The program's settings file: named text values kept from one run to the next, in
// $XDG_CONFIG_HOME/vokamir/vokamir.conf (~/.config/vokamir/vokamir.conf when the variable is not
// set), whatever names the application object carries. A name is "group/key": "input/device" is
// the line "device=..." under "[input]".
#pragma once

#include <QString>
#include <memory>

class QSettings;

class SettingsFile {
 public:
  // The file as it is now (read when first asked).
  SettingsFile();
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The value of `name`; empty when the file has none.
  QString Load(const QString& name) const;
  // Sets `name` to `value` and writes the file at once. False when it could not be written.
  bool Save(const QString& name, const QString& value);

  // Where the file is, for messages.
  QString Path() const;

 private:
  std::unique_ptr<QSettings> file_;
};
