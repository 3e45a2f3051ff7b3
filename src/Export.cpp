// Keeping what is shown: the window's picture as PNG, the block on the trace as a WAV file, the
// spectrum on the chart as comma-separated text, in a file or on the clipboard.
//
// What is saved is taken when the command is given: blocks go on arriving while the file dialog
// is open, and the file holds what the user saw. A file is written through QSaveFile: into a
// temporary file in the target's folder, renamed over the target once everything is written, so
// a failed save leaves neither a partial file nor a damaged old one.
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <vector>

#include "Dialogs.h"
#include "ShownBlock.h"
#include "UnitMain.h"
#include "core/Readout.h"
#include "core/WaveFile.h"
#include "platform/Report.h"

QString TForm1::DialogSavePath(const QString& caption, const QString& name, const QString& filter) {
  return dialogs::AskPath(this, SaveFolder, caption, name, filter, true);
}

void TForm1::ReportFailure(const QString& text) {
  dialogs::ShowFailure(this, QStringLiteral("Vokamir"), text);
}

namespace {

// Writes the rest again after a write that stopped part way (a size limit, a quota), which Qt
// reports without an error: the next write fails with the reason. Returns how much was written.
qint64 WriteWhole(QSaveFile& file, const QByteArray& bytes) {
  qint64 written = 0;
  while (written < bytes.size()) {
    const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
    if (n <= 0) break;
    written += n;
  }
  return written;
}

}  // namespace

// Unbuffered, so that every write's error reaches the file as it happens: a buffered file
// flushes its last bytes when it is committed, and a failure there is not taken for a failed
// write, which would put a cut-off file in the old one's place.
bool TForm1::WriteAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  QString reason;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    reason = file.errorString();
  } else if (WriteWhole(file, bytes) != bytes.size()) {
    reason = file.errorString();
    file.cancelWriting();
    file.commit();  // removes the temporary file
  } else if (!file.commit()) {
    reason = file.errorString();
  }
  if (reason.isNull()) return true;
  const std::string shown = report::Echo(QDir::toNativeSeparators(path).toStdString());
  ReportFailure(QStringLiteral("Cannot save %1:\n%2").arg(QString::fromStdString(shown), reason));
  return false;
}

bool TForm1::SavePicture() {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  grab().toImage().save(&buffer, "PNG");
  const QString path = AskSavePath(QStringLiteral("Save picture"), QStringLiteral("vokamir.png"),
                                   QStringLiteral("PNG pictures (*.png)"));
  return !path.isEmpty() && WriteAtomically(path, png);
}

bool TForm1::SaveBlock() {
  const ShownBlock& shown = ShownBlocks->Last();
  const std::vector<std::uint8_t> image =
      wavefile::BuildMono16Image(shown.Samples, static_cast<std::uint32_t>(shown.Rate));
  const QString path =
      AskSavePath(QStringLiteral("Save block as WAV"), QStringLiteral("vokamir-block.wav"),
                  QStringLiteral("WAV files (*.wav)"));
  return !path.isEmpty() &&
         WriteAtomically(path, QByteArray(reinterpret_cast<const char*>(image.data()),
                                          static_cast<qsizetype>(image.size())));
}

QString TForm1::SpectrumCsv() const {
  const ShownBlock& shown = ShownBlocks->Last();
  std::vector<readout::SpectrumPoint> points;
  points.reserve(ShownBlock::kBins);
  for (int j = 0; j < ShownBlock::kBins; ++j) {
    points.push_back({shown.BinHertz(j), static_cast<double>(shown.Magnitudes[j])});
  }
  return QString::fromStdString(readout::SpectrumCsv(points));
}

bool TForm1::SaveSpectrum() {
  const QByteArray csv = SpectrumCsv().toUtf8();
  const QString path =
      AskSavePath(QStringLiteral("Save spectrum as CSV"), QStringLiteral("vokamir-spectrum.csv"),
                  QStringLiteral("CSV files (*.csv)"));
  return !path.isEmpty() && WriteAtomically(path, csv);
}

void TForm1::CopySpectrum() {
  QGuiApplication::clipboard()->setText(SpectrumCsv());
}
