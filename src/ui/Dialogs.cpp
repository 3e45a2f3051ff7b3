#include "ui/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <string>

#include "platform/Report.h"

namespace dialogs {

namespace {

// Writes the rest again after a write that stopped part way (a size limit, a quota), which Qt
// reports without an error: the next write fails with the reason. Returns how much was written.
qint64 WriteAll(QSaveFile& file, const QByteArray& bytes) {
  qint64 written = 0;
  while (written < bytes.size()) {
    const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
    if (n <= 0) break;
    written += n;
  }
  return written;
}

}  // namespace

QString AskPath(QWidget* parent, QString& folder, const QString& caption, const QString& name,
                const QString& filter, bool save) {
  if (folder.isEmpty()) folder = QDir::homePath();
  QFileDialog dialog(parent, caption, QDir(folder).filePath(name), filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QFileInfo(name).suffix());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  const QString path = dialog.selectedFiles().constFirst();
  folder = QFileInfo(path).absolutePath();
  return path;
}

// Unbuffered, so that every write's error reaches the file as it happens: a buffered file
// flushes its last bytes when it is committed, and a failure there is not taken for a failed
// write, which would put a cut-off file in the old one's place.
bool SaveWhole(const QString& path, const QByteArray& bytes, QString& error) {
  QSaveFile file(path);
  QString reason;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    reason = file.errorString();
  } else if (WriteAll(file, bytes) != bytes.size()) {
    reason = file.errorString();
    file.cancelWriting();
    file.commit();  // removes the temporary file
  } else if (!file.commit()) {
    reason = file.errorString();
  }
  if (reason.isNull()) return true;
  const std::string shown = report::Echo(QDir::toNativeSeparators(path).toStdString());
  error = QStringLiteral("Cannot save %1:\n%2").arg(QString::fromStdString(shown), reason);
  return false;
}

void ShowFailure(QWidget* parent, const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace dialogs
