/*
 * Reads and writes named text values through one QSettings object.
 */
#include "Settings.h"

#include <QSettings>

SettingsFile::SettingsFile()
    : file_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                        QStringLiteral("vokamir"), QStringLiteral("vokamir"))) {}

// Defined here, where QSettings is complete, as unique_ptr needs to delete it.
SettingsFile::~SettingsFile() = default;

QString SettingsFile::Load(const QString& name) const {
  return file_->value(name).toString();
}

bool SettingsFile::Save(const QString& name, const QString& value) {
  file_->setValue(name, value);
  // setValue may only cache the value, so the status is read after this write.
  file_->sync();
  return file_->status() == QSettings::NoError;
}

QString SettingsFile::Path() const {
  return file_->fileName();
}
