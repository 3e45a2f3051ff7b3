/*
 * Converts between QString and UTF-8 std::string around the settings store. SettingsFile keeps one
 * Store and the text it read when constructed, whereas the free functions call ones that open a
 * fresh Store each time. An existing SettingsFile therefore does not see what those write later.
 */
#include "settings/Settings.h"

#include <string>

SettingsFile::SettingsFile() = default;

QString SettingsFile::Load(const QString& name) const {
  return QString::fromStdString(store_.Load(name.toStdString()));
}

bool SettingsFile::Save(const QString& name, const QString& value) {
  return store_.Save(name.toStdString(), value.toStdString());
}

QString RememberedInputDevice() {
  return QString::fromStdString(settings::RememberedInputDevice());
}

void RememberInputDevice(const QString& name) {
  settings::RememberInputDevice(name.toStdString());
}

std::optional<Calibration> StoredCalibration(const QString& device) {
  const std::optional<settings::Calibration> c = settings::StoredCalibration(device.toStdString());
  // A missing entry and an unusable one look alike here: a stored level of 300 is above the
  // accepted 250 and also gives nothing.
  if (!c) return std::nullopt;
  return Calibration{c->fullScaleDbSpl, QString::fromStdString(c->day)};
}

bool StoreCalibration(const QString& device, const Calibration& calibration, QString& error) {
  std::string problem;
  if (settings::StoreCalibration(device.toStdString(),
                                 {calibration.fullScaleDbSpl, calibration.day.toStdString()},
                                 problem))
    return true;
  // error is touched only on failure, so callers must go by the result.
  error = QString::fromStdString(problem);
  return false;
}

QString StoredMicFile(const QString& device) {
  return QString::fromStdString(settings::StoredMicFile(device.toStdString()));
}

bool StoreMicFile(const QString& device, const QString& path, QString& error) {
  std::string problem;
  if (settings::StoreMicFile(device.toStdString(), path.toStdString(), problem)) return true;
  error = QString::fromStdString(problem);
  return false;
}
