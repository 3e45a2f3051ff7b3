// Keeping what is shown: the window's picture as PNG, the block on the trace as a WAV file, the
// spectrum on the chart as comma-separated text, in a file or on the clipboard.
//
// What is saved is taken when the command is given: blocks go on arriving while the file dialog
// is open, and the file holds what the user saw. A file is written through QSaveFile: into a
// temporary file in the target's folder, renamed over the target once everything is written, so
// a failed save leaves neither a partial file nor a damaged old one.
#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <vector>

#include "core/Readout.h"
#include "core/WaveFile.h"
#include "form/UnitMain.h"
#include "form/additions/ShownBlock.h"
#include "ui/Dialogs.h"

QString TForm1::DialogSavePath(const QString& caption, const QString& name, const QString& filter) {
  return dialogs::AskPath(this, SaveFolder, caption, name, filter, true);
}

void TForm1::ReportFailure(const QString& text) {
  dialogs::ShowFailure(this, QStringLiteral("Vokamir"), text);
}

bool TForm1::WriteAtomically(const QString& path, const QByteArray& bytes) {
  QString failure;
  if (dialogs::SaveWhole(path, bytes, failure)) return true;
  ReportFailure(failure);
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
