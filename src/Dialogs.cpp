/*
 * Asks for a path in a dialog that blocks the caller and remembers its folder, and shows warnings
 * without blocking.
 */
#include "Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace dialogs {

QString AskPath(QWidget* parent, QString& folder, const QString& caption, const QString& name,
                const QString& filter, bool save) {
  if (folder.isEmpty()) folder = QDir::homePath();
  QFileDialog dialog(parent, caption, QDir(folder).filePath(name), filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // With the name "vokamir.png", a typed "shot" comes back as "shot.png".
  dialog.setDefaultSuffix(QFileInfo(name).suffix());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  const QString path = dialog.selectedFiles().constFirst();
  // Not reached on cancel, which keeps the earlier folder.
  folder = QFileInfo(path).absolutePath();
  return path;
}

void ShowFailure(QWidget* parent, const QString& title, const QString& text) {
  // On the heap because open() returns at once and the box must outlive this call.
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace dialogs
