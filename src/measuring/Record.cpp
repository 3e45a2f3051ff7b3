#include "measuring/Record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace measure {
namespace {

// A reading rounded to what the measurement resolves (a thousandth of a dB or a hertz is well
// below any reading's uncertainty), so that a record stays short; absent or not a number: null.
QJsonValue Rounded(std::optional<double> value, int decimals) {
  if (!value || !std::isfinite(*value)) return QJsonValue(QJsonValue::Null);
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(*value * scale) / scale;
  return rounded == 0 ? 0.0 : rounded;  // no "-0"
}

// A reading that spans decades (a THD of 10 % or of 0.00001 %): six significant digits.
QJsonValue Significant(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return QJsonValue(QJsonValue::Null);
  return QString::number(*value, 'g', 6).toDouble();
}

using Field = std::pair<const char*, QJsonValue>;

std::vector<Field> Fields(const Readings& readings, std::size_t channel, const RecordSource& source,
                          const Spectrum* spectrum, const RecordExtras& extras) {
  const ChannelReadings& r = readings.channels.at(channel);
  std::vector<Field> fields;
  if (extras.file != nullptr) fields.emplace_back("file", QString::fromStdString(*extras.file));
  fields.insert(
      fields.end(),
      {
          {"time_s", Rounded(readings.timeS, 6)},
          {"rate_hz", source.rateHz},
          {"fft_size", source.fftSize},
          {"window", QString::fromUtf8(WindowName(source.window))},
          {"channel", static_cast<int>(channel) + 1},
          {"rms_dbfs", Rounded(r.rmsDbfs, 3)},
          {"peak_dbfs", Rounded(r.peakDbfs, 3)},
          {"clipped_samples", static_cast<double>(r.clippedSamples)},
          {"dc_percent", Rounded(r.dcPercent, 6)},
          {"f0_hz", Rounded(r.f0Hz, 3)},
          {"f0_dbfs", Rounded(r.f0Dbfs, 3)},
          {"note", r.note ? QJsonValue(QString::fromStdString(r.note->name)) : QJsonValue()},
          {"cents", r.note ? Rounded(r.note->cents, 2) : QJsonValue()},
          {"thd_percent", Significant(r.thdPercent)},
          {"thd_db", Rounded(r.thdDb, 3)},
          {"thd_harmonics", r.thdDb ? QJsonValue(r.harmonics) : QJsonValue()},
          {"thdn_db", Rounded(r.thdnDb, 3)},
          {"sinad_db", Rounded(r.sinadDb, 3)},
          {"snr_db", Rounded(r.snrDb, 3)},
          {"hum_hz", Rounded(r.humHz, 1)},
      });
  if (const MeterReadings* m = extras.meter; m != nullptr) {
    fields.insert(fields.end(), {
                                    {"level_unit", extras.calibrated ? QStringLiteral("dB SPL")
                                                                     : QStringLiteral("dBFS")},
                                    {"laeq_db", Rounded(m->laeq, 3)},
                                    {"lceq_db", Rounded(m->lceq, 3)},
                                    {"lzeq_db", Rounded(m->lzeq, 3)},
                                    {"laf_db", Rounded(m->laf, 3)},
                                    {"las_db", Rounded(m->las, 3)},
                                    {"lcf_db", Rounded(m->lcf, 3)},
                                    {"lzf_db", Rounded(m->lzf, 3)},
                                    {"lafmax_db", Rounded(m->lafmax, 3)},
                                    {"lafmin_db", Rounded(m->lafmin, 3)},
                                    {"lasmax_db", Rounded(m->lasmax, 3)},
                                    {"lcpeak_db", Rounded(m->lcpeak, 3)},
                                    {"laeq_total_db", Rounded(m->laeqTotal, 3)},
                                    {"leq_seconds", Rounded(m->leqSeconds, 6)},
                                });
  }
  if (const LoudnessReadings* l = extras.loudness; l != nullptr) {
    std::optional<double> truePeak;
    if (channel < l->truePeakDbtp.size()) truePeak = l->truePeakDbtp[channel];
    fields.insert(fields.end(), {
                                    {"lufs_m", Rounded(l->momentary, 3)},
                                    {"lufs_s", Rounded(l->shortTerm, 3)},
                                    {"lufs_m_max", Rounded(l->momentaryMax, 3)},
                                    {"lufs_s_max", Rounded(l->shortTermMax, 3)},
                                    {"lufs_i", Rounded(l->integrated, 3)},
                                    {"lra_lu", Rounded(l->range, 3)},
                                    {"true_peak_dbtp", Rounded(truePeak, 3)},
                                });
  }
  if (extras.bands != nullptr) {
    QJsonArray hz, nominal, db;
    for (std::size_t b = 0; b < extras.bands->size(); ++b) {
      hz.append(Rounded((*extras.bands)[b].midHz, 3));
      nominal.append(QString::fromStdString((*extras.bands)[b].nominal));
      db.append(extras.bandLevels != nullptr && b < extras.bandLevels->size()
                    ? Rounded((*extras.bandLevels)[b], 2)
                    : QJsonValue());
    }
    fields.emplace_back("bands_hz", hz);
    fields.emplace_back("bands_nominal", nominal);
    fields.emplace_back("bands_db", db);
  }
  if (spectrum != nullptr) {
    QJsonArray values;
    for (float db : spectrum->dbfs) values.append(Rounded(static_cast<double>(db), 2));
    fields.emplace_back("bin_hz", Rounded(spectrum->binHz, 6));
    fields.emplace_back("spectrum_dbfs", values);
  }
  return fields;
}

// One CSV cell: a number as JSON writes it, a text (quoted when it has to be), or nothing.
QString Cell(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Double:
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String: {
      QString text = value.toString();
      if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
      }
      return text;
    }
    case QJsonValue::Array: {
      QStringList cells;
      for (const QJsonValue& v : value.toArray()) cells << Cell(v);
      return cells.join(QLatin1Char(' '));
    }
    default:
      return {};
  }
}

}  // namespace

QStringList RecordFields(const RecordShape& shape) {
  Readings none;
  none.channels.resize(1);
  const Spectrum empty;
  const std::string path;
  const LoudnessReadings loudness;
  const MeterReadings meter;
  const std::vector<Band> bands;
  RecordExtras extras;
  if (shape.meter) extras.meter = &meter;
  if (shape.bands) extras.bands = &bands;
  if (shape.file) extras.file = &path;
  if (shape.loudness) extras.loudness = &loudness;
  QStringList names;
  for (const Field& f : Fields(none, 0, {}, shape.spectrum ? &empty : nullptr, extras))
    names << QString::fromLatin1(f.first);
  return names;
}

QJsonObject RecordObject(const Readings& readings, std::size_t channel, const RecordSource& source,
                         const Spectrum* spectrum, const RecordExtras& extras) {
  QJsonObject object;
  for (Field& f : Fields(readings, channel, source, spectrum, extras))
    object.insert(QLatin1String(f.first), std::move(f.second));
  return object;
}

QByteArray RecordJsonLine(const Readings& readings, std::size_t channel, const RecordSource& source,
                          const Spectrum* spectrum, const RecordExtras& extras) {
  return QJsonDocument(RecordObject(readings, channel, source, spectrum, extras))
             .toJson(QJsonDocument::Compact) +
         '\n';
}

std::vector<std::pair<std::string, std::optional<double>>> RecordNumbers(
    const Readings& readings, std::size_t channel, const RecordSource& source,
    const RecordExtras& extras) {
  static const std::vector<std::string> kLeftOut = {
      "time_s",          "rate_hz",       "fft_size",   "channel",
      "clipped_samples", "thd_harmonics", "leq_seconds"};
  RecordExtras numbers = extras;
  numbers.file = nullptr;
  numbers.bands = nullptr;
  std::vector<std::pair<std::string, std::optional<double>>> out;
  for (const Field& f : Fields(readings, channel, source, nullptr, numbers)) {
    const std::string name = f.first;
    if (std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end()) continue;
    if (f.second.isDouble()) {
      out.emplace_back(name, f.second.toDouble());
    } else if (f.second.isNull()) {
      out.emplace_back(name, std::nullopt);
    }
  }
  return out;
}

QByteArray RecordCsvHeader(const RecordShape& shape) {
  return RecordFields(shape).join(QLatin1Char(',')).toUtf8() + '\n';
}

QByteArray RecordCsvLine(const Readings& readings, std::size_t channel, const RecordSource& source,
                         const Spectrum* spectrum, const RecordExtras& extras) {
  QStringList cells;
  for (const Field& f : Fields(readings, channel, source, spectrum, extras))
    cells << Cell(f.second);
  return cells.join(QLatin1Char(',')).toUtf8() + '\n';
}

}  // namespace measure
