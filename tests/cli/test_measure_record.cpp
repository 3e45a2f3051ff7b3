// The record --measure prints and the analysis window exports: every field in JSON and in CSV, a
// reading with no meaning null (an empty cell), never 0, and the spectrum's values in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cmath>
#include <limits>

#include "measuring/Record.h"

namespace {

using measure::ChannelReadings;
using measure::Readings;

// Two channels: a clean tone on the left, silence on the right (nothing has a meaning there).
Readings ToneAndSilence() {
  // Several values carry more digits than the record prints, so the tests see its rounding. humHz
  // stays unset on purpose: the tone has one reading without a meaning too.
  ChannelReadings tone;
  tone.rmsDbfs = -20.00049;
  tone.peakDbfs = -16.9897;
  tone.clippedSamples = 3;
  tone.dcPercent = -1e-17;  // rounds to 0, never to "-0"
  tone.f0Hz = 997.12345;
  tone.f0Dbfs = -20.0;
  tone.note = measure::Note{"B5", 17.456};
  // Comes out as 0.00123457, six significant digits; rounding to six decimals would leave only
  // 0.001235.
  tone.thdPercent = 0.0012345678;
  tone.thdDb = -98.17;
  tone.harmonics = 9;
  tone.thdnDb = -90.5;
  tone.sinadDb = 90.5;
  tone.snrDb = 91.25;
  Readings readings;
  readings.timeS = 2.5;
  // The default-made second channel has no readings set, but its count of clipped samples is 0.
  readings.channels = {tone, ChannelReadings{}};
  return readings;
}

// 48000 / 8192 = 5.859375 Hz, the bin width both tests give their spectrum.
const measure::RecordSource kSource{48000, 8192, measure::Window::kBlackmanHarris};

// The record's text, read here through Qt's own JSON reader.
QByteArray Bytes(const std::string& text) {
  return QByteArray::fromStdString(text);
}

QStringList Names(const std::vector<std::string>& names) {
  QStringList list;
  for (const std::string& name : names) list << QString::fromStdString(name);
  return list;
}

// The fields in their order, as scripts read them: written out here, not taken from the code.
const QStringList kFields = {"time_s",     "rate_hz",     "fft_size",  "window",
                             "channel",    "rms_dbfs",    "peak_dbfs", "clipped_samples",
                             "dc_percent", "f0_hz",       "f0_dbfs",   "note",
                             "cents",      "thd_percent", "thd_db",    "thd_harmonics",
                             "thdn_db",    "sinad_db",    "snr_db",    "hum_hz"};
const QStringList kSpectrumFields = {"bin_hz", "spectrum_dbfs"};

// Checks names and values only: the parsed object loses the order of the fields, which the CSV
// test compares.
TEST(MeasureRecord, JsonHasEveryFieldWithNullWhereNothingIsMeant) {
  const Readings readings = ToneAndSilence();
  // The channel index counts from 0, while the printed channel counts from 1: index 0 gives 1
  // here, index 1 gives 2 below.
  const QByteArray line = Bytes(measure::RecordJsonLine(readings, 0, kSource));
  ASSERT_TRUE(line.endsWith('\n'));
  EXPECT_EQ(line.count('\n'), 1);
  // Text that does not parse gives an empty object, so the comparison of the keys below fails.
  const QJsonObject tone = QJsonDocument::fromJson(line).object();
  QStringList sorted = kFields;
  sorted.sort();
  EXPECT_EQ(tone.keys(), sorted);  // QJsonObject's keys come sorted
  measure::Spectrum spectrum{5.859375, {-20.0f}};
  QStringList withSpectrum = kFields + kSpectrumFields;
  withSpectrum.sort();
  EXPECT_EQ(QJsonDocument::fromJson(Bytes(measure::RecordJsonLine(readings, 0, kSource, &spectrum)))
                .object()
                .keys(),
            withSpectrum);
  EXPECT_EQ(tone["time_s"].toDouble(), 2.5);
  EXPECT_EQ(tone["rate_hz"].toDouble(), 48000);
  EXPECT_EQ(tone["fft_size"].toInt(), 8192);
  EXPECT_EQ(tone["window"].toString(), "blackman-harris");
  EXPECT_EQ(tone["channel"].toInt(), 1);
  EXPECT_EQ(tone["rms_dbfs"].toDouble(), -20.0);
  EXPECT_EQ(tone["f0_hz"].toDouble(), 997.123);
  EXPECT_EQ(tone["note"].toString(), "B5");
  EXPECT_EQ(tone["cents"].toDouble(), 17.46);
  EXPECT_EQ(tone["thd_percent"].toDouble(), 0.00123457);
  EXPECT_EQ(tone["thd_harmonics"].toInt(), 9);
  EXPECT_EQ(tone["clipped_samples"].toDouble(), 3);
  // A missing key reads as undefined, not null, so this holds only when the field is there and is
  // null.
  EXPECT_TRUE(tone["hum_hz"].isNull());
  // dc_percent is not the last field, so a comma follows it and a "-0" from -1e-17 would show up
  // here.
  EXPECT_FALSE(line.contains("-0,")) << line.constData();

  const QJsonObject silence =
      QJsonDocument::fromJson(Bytes(measure::RecordJsonLine(readings, 1, kSource))).object();
  EXPECT_EQ(silence["channel"].toInt(), 2);
  // A count of nothing is a real 0, which is why clipped_samples is not in the list of nulls
  // below.
  EXPECT_EQ(silence["clipped_samples"].toDouble(), 0);
  for (const char* absent :
       {"rms_dbfs", "peak_dbfs", "dc_percent", "f0_hz", "f0_dbfs", "note", "cents", "thd_percent",
        "thd_db", "thd_harmonics", "thdn_db", "sinad_db", "snr_db", "hum_hz"}) {
    EXPECT_TRUE(silence[absent].isNull()) << absent;
  }
}

TEST(MeasureRecord, CsvRowsLineUpWithTheHeaderAndCarryTheSpectrumInOneCell) {
  const Readings readings = ToneAndSilence();
  measure::Spectrum spectrum;
  spectrum.binHz = 5.859375;
  // Each value tests one thing: -120.004 is rounded to -120, and NaN must leave its place empty so
  // the later values keep their bins.
  spectrum.dbfs = {-120.004f, -20.0f, std::numeric_limits<float>::quiet_NaN(), -99.5f};
  for (bool withSpectrum : {false, true}) {
    SCOPED_TRACE(withSpectrum ? "with the spectrum" : "without");
    const QStringList fields = withSpectrum ? kFields + kSpectrumFields : kFields;
    const QByteArray header = Bytes(measure::RecordCsvHeader({.spectrum = withSpectrum}));
    EXPECT_EQ(header, fields.join(',').toUtf8() + '\n');
    EXPECT_EQ(Names(measure::RecordFields({.spectrum = withSpectrum})), fields);
    // Must agree with the flag given to the header, or the rows and the header differ by two
    // columns.
    const measure::Spectrum* s = withSpectrum ? &spectrum : nullptr;
    const QStringList tone = QString::fromStdString(measure::RecordCsvLine(readings, 0, kSource, s))
                                 .trimmed()
                                 .split(',');
    // Without the spectrum this row ends in the empty hum_hz cell. Trimming takes off the line
    // feed but not the comma before it, and split keeps empty parts, so the cell still counts.
    const QStringList silence =
        QString::fromStdString(measure::RecordCsvLine(readings, 1, kSource, s))
            .trimmed()
            .split(',');
    // The sizes are asserted, not just expected, because the lookups below index the rows by the
    // position of the field's name.
    ASSERT_EQ(tone.size(), fields.size());
    ASSERT_EQ(silence.size(), tone.size());
    // The name must be among this round's fields: indexOf gives -1 for others, so bin_hz and
    // spectrum_dbfs are read only with the spectrum.
    const auto cell = [&](const QStringList& row, const char* field) {
      return row[fields.indexOf(QString::fromLatin1(field))];
    };
    EXPECT_EQ(cell(tone, "time_s"), "2.5");
    EXPECT_EQ(cell(tone, "window"), "blackman-harris");
    EXPECT_EQ(cell(tone, "note"), "B5");
    EXPECT_EQ(cell(tone, "f0_hz"), "997.123");
    EXPECT_EQ(cell(tone, "hum_hz"), "");
    EXPECT_EQ(cell(silence, "channel"), "2");
    EXPECT_EQ(cell(silence, "rms_dbfs"), "");
    EXPECT_EQ(cell(silence, "clipped_samples"), "0");
    if (withSpectrum) {
      EXPECT_EQ(cell(tone, "bin_hz"), "5.859375");
      EXPECT_EQ(cell(tone, "spectrum_dbfs"), "-120 -20  -99.5");  // no number: an empty value
    }
  }
}

}  // namespace
