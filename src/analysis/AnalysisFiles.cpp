// The analysis window's files: the reference saved and loaded as CSV, the exports of the
// traces, the picture and the verdict. Each asks for its file through AskPath and writes it
// whole or not at all (ui/Dialogs.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <string>

#include "analysis/AnalysisWindow.h"
#include "analysis/SpectrumView.h"
#include "ui/Dialogs.h"

namespace analysis {

namespace {

// A reference file larger than this is not one: reading stops once it has read more.
constexpr qint64 kLargestReference = 64 << 20;

// The bytes of a reference file, read only from a regular file and never past
// kLargestReference, whatever size the file claims; nothing, with `reason`, otherwise. A device
// (/dev/zero would never end), a pipe (one with no writer would hold the window until one came),
// a socket or a folder is refused before anything is read: the open does not wait (O_NONBLOCK)
// and the kind of file is taken from the open descriptor, so nothing can be swapped in between.
std::optional<QByteArray> ReadReferenceFile(const QString& path, QString& reason) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  std::optional<QByteArray> text;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    reason = QString::fromLocal8Bit(std::strerror(errno));
  } else if (!S_ISREG(status.st_mode)) {
    reason = QStringLiteral("not a regular file (a device, a pipe or a folder): not a reference");
  } else {
    QByteArray bytes;
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        break;
      }
      if (n == 0) {
        text = std::move(bytes);
        break;
      }
      if (bytes.size() + n > kLargestReference) {
        reason = QStringLiteral("larger than %1 MiB: not a reference").arg(kLargestReference >> 20);
        break;
      }
      bytes.append(chunk, n);
    }
  }
  close(fd);
  return text;
}

}  // namespace

QString AnalysisWindow::DialogPath(const QString& caption, const QString& name,
                                   const QString& filter, bool save) {
  return dialogs::AskPath(this, folder_, caption, name, filter, save);
}

void AnalysisWindow::ReportFailure(const QString& text) {
  dialogs::ShowFailure(this, QStringLiteral("Vokamir Analysis"), text);
}

bool AnalysisWindow::WriteAtomically(const QString& path, const QByteArray& bytes) {
  QString failure;
  if (dialogs::SaveWhole(path, bytes, failure)) return true;
  ReportFailure(failure);
  return false;
}

QByteArray AnalysisWindow::TracesText() const {
  const std::optional<TraceTable>& reference = Spectrum->Reference();
  return QByteArray::fromStdString(
      TableText(Spectrum->Traces().ShownTable(reference ? &*reference : nullptr)));
}

QByteArray AnalysisWindow::VerdictRecords() const {
  QByteArray records;
  if (!shownReadings_) return records;
  // What the views shown show beside the verdict (loudness) goes into each record too.
  measure::RecordExtras extras;
  for (const View* view : views_) {
    if (!view->isHidden()) view->AddToRecord(extras);
  }
  for (std::size_t c = 0; c < shownReadings_->channels.size(); ++c) {
    records += QByteArray::fromStdString(
        measure::RecordJsonLine(*shownReadings_, c, shownSource_, nullptr, extras));
  }
  return records;
}

bool AnalysisWindow::SaveReference() {
  if (!Spectrum->Reference()) {
    ReportFailure(QStringLiteral("There is no reference to save: press R to take the live trace."));
    return false;
  }
  const QByteArray text = QByteArray::fromStdString(TableText(*Spectrum->Reference()));
  const QString path =
      AskPath(QStringLiteral("Save reference"), QStringLiteral("vokamir-reference.csv"),
              QStringLiteral("CSV files (*.csv)"), true);
  return !path.isEmpty() && WriteAtomically(path, text);
}

bool AnalysisWindow::LoadReference() {
  const QString path = AskPath(QStringLiteral("Load reference"), QString(),
                               QStringLiteral("CSV files (*.csv);;All files (*)"), false);
  if (path.isEmpty()) return false;
  QString reason;
  const std::optional<QByteArray> text = ReadReferenceFile(path, reason);
  std::optional<TraceTable> table;
  if (text) {
    std::string error;
    table = ParseTable(std::string_view(text->constData(), static_cast<std::size_t>(text->size())),
                       error);
    if (!table) reason = QString::fromStdString(error);
  }
  if (!table) {
    ReportFailure(
        QStringLiteral("Cannot load %1:\n%2").arg(QDir::toNativeSeparators(path), reason));
    return false;
  }
  Spectrum->SetReference(std::move(table));
  return true;
}

bool AnalysisWindow::ExportTraces() {
  if (Spectrum->Traces().Empty()) {
    ReportFailure(QStringLiteral("Nothing has been measured yet."));
    return false;
  }
  const QByteArray text = TracesText();
  const QString path =
      AskPath(QStringLiteral("Export traces as CSV"), QStringLiteral("vokamir-traces.csv"),
              QStringLiteral("CSV files (*.csv)"), true);
  return !path.isEmpty() && WriteAtomically(path, text);
}

bool AnalysisWindow::ExportPicture() {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  grab().toImage().save(&buffer, "PNG");
  const QString path =
      AskPath(QStringLiteral("Export window as PNG"), QStringLiteral("vokamir-analysis.png"),
              QStringLiteral("PNG pictures (*.png)"), true);
  return !path.isEmpty() && WriteAtomically(path, png);
}

bool AnalysisWindow::ExportVerdict() {
  const QByteArray records = VerdictRecords();
  if (records.isEmpty()) {
    ReportFailure(QStringLiteral("Nothing has been measured yet."));
    return false;
  }
  const QString path =
      AskPath(QStringLiteral("Export verdict as JSON"), QStringLiteral("vokamir-verdict.jsonl"),
              QStringLiteral("JSON Lines (*.jsonl *.json)"), true);
  return !path.isEmpty() && WriteAtomically(path, records);
}

}  // namespace analysis
