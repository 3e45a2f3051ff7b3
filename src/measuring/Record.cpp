/*
 * Turns one channel's readings into a JSON line, a CSV line or a list of named numbers. Fields
 * builds one ordered list of names and JSON values, and the writers walk it: CSV keeps its order,
 * while JSON moves it into an object that sorts the keys. RecordFields runs the same list on empty
 * readings, so a CSV header fits its lines as long as the shape names the same parts as the extras
 * and spectrum passed with each line.
 */
#include "measuring/Record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Report.h"

namespace measure {
namespace {

using Json = nlohmann::json;

// A reading rounded to what the measurement resolves (a thousandth of a dB or a hertz is well
// below any reading's uncertainty), so that a record stays short; absent or not a number: null.
Json Rounded(std::optional<double> value, int decimals) {
  if (!value || !std::isfinite(*value)) return nullptr;
  // With 3 decimals, -23.45678 is scaled to -23456.78, rounded to -23457 and divided back to
  // -23.457.
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(*value * scale) / scale;
  return rounded == 0 ? 0.0 : rounded;  // no "-0"
}

// A reading that spans decades (a THD of 10 % or of 0.00001 %): six significant digits.
Json Significant(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  // The longest "%.6g" text, such as "-1.23457e-308", fits well within 32 bytes. Reading it back
  // with strtod keeps the field a number: 0.0000123456789 becomes 1.23457e-05.
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", *value);
  return std::strtod(text, nullptr);
}

// A text field: always valid UTF-8.
Json Text(std::string_view text) {
  return RecordText(text);
}

using Field = std::pair<const char*, Json>;

// A reading without a value keeps its place in the list as null; what adds or removes fields is
// which pointers are given (`spectrum` and those in `extras`). RecordFields depends on this, and
// CSV columns would shift if a missing reading dropped its field.
std::vector<Field> Fields(const Readings& readings, std::size_t channel, const RecordSource& source,
                          const Spectrum* spectrum, const RecordExtras& extras) {
  // `at` throws std::out_of_range for a channel the readings do not have.
  const ChannelReadings& r = readings.channels.at(channel);
  std::vector<Field> fields;
  if (extras.file != nullptr) fields.emplace_back("file", Text(*extras.file));
  // Counts are stored as doubles, so AppendJson spells them through RecordJsonNumber like the
  // other numbers. Channel 0 is written as 1. The harmonics count depends on thdDb, so that a
  // record without a THD shows null there and not a count.
  fields.insert(fields.end(),
                {
                    {"time_s", Rounded(readings.timeS, 6)},
                    {"rate_hz", Json(source.rateHz)},
                    {"fft_size", Json(static_cast<double>(source.fftSize))},
                    {"window", Text(WindowName(source.window))},
                    {"channel", Json(static_cast<double>(channel) + 1)},
                    {"rms_dbfs", Rounded(r.rmsDbfs, 3)},
                    {"peak_dbfs", Rounded(r.peakDbfs, 3)},
                    {"clipped_samples", Json(static_cast<double>(r.clippedSamples))},
                    {"dc_percent", Rounded(r.dcPercent, 6)},
                    {"f0_hz", Rounded(r.f0Hz, 3)},
                    {"f0_dbfs", Rounded(r.f0Dbfs, 3)},
                    {"note", r.note ? Text(r.note->name) : Json()},
                    {"cents", r.note ? Rounded(r.note->cents, 2) : Json()},
                    {"thd_percent", Significant(r.thdPercent)},
                    {"thd_db", Rounded(r.thdDb, 3)},
                    {"thd_harmonics", r.thdDb ? Json(static_cast<double>(r.harmonics)) : Json()},
                    {"thdn_db", Rounded(r.thdnDb, 3)},
                    {"sinad_db", Rounded(r.sinadDb, 3)},
                    {"snr_db", Rounded(r.snrDb, 3)},
                    {"hum_hz", Rounded(r.humHz, 1)},
                });
  // `calibrated` chooses only the unit's text here; the levels are written as they come.
  if (const MeterReadings* m = extras.meter; m != nullptr) {
    fields.insert(fields.end(), {
                                    {"level_unit", Text(extras.calibrated ? "dB SPL" : "dBFS")},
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
    // Stays empty, and so null, when the loudness readings hold no true peak for this channel. The
    // other loudness values do not depend on the channel.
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
    // Three arrays with one entry per band, matched by index. A band without a level gets null, so
    // that `db` stays as long as `hz`: three bands with two levels end in null.
    Json hz = Json::array(), nominal = Json::array(), db = Json::array();
    for (std::size_t b = 0; b < extras.bands->size(); ++b) {
      hz.push_back(Rounded((*extras.bands)[b].midHz, 3));
      nominal.push_back(Text((*extras.bands)[b].nominal));
      db.push_back(extras.bandLevels != nullptr && b < extras.bandLevels->size()
                       ? Rounded((*extras.bandLevels)[b], 2)
                       : Json());
    }
    fields.emplace_back("bands_hz", hz);
    fields.emplace_back("bands_nominal", nominal);
    fields.emplace_back("bands_db", db);
  }
  if (spectrum != nullptr) {
    Json values = Json::array();
    // Bins that are not finite become null and keep their index, since a bin's frequency follows
    // from its index times bin_hz.
    for (float db : spectrum->dbfs) values.push_back(Rounded(static_cast<double>(db), 2));
    fields.emplace_back("bin_hz", Rounded(spectrum->binHz, 6));
    fields.emplace_back("spectrum_dbfs", values);
  }
  return fields;
}

// Writes `value` as JSON: the structure and the texts through nlohmann-json, the numbers as the
// records have always spelled them (nlohmann would write 48000.0).
void AppendJson(const nlohmann::json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        // Dumped as a JSON string, which adds the quotes and any escapes the key needs.
        out += nlohmann::json(key).dump();
        out += ':';
        AppendJson(item, out);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        AppendJson(value[i], out);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::number_float:
      out += RecordJsonNumber(value.get<double>());
      return;
    // Texts and nulls come here. dump throws on a string that is not valid UTF-8, which is why
    // Fields passes its texts through Text first.
    default:
      out += value.dump();
  }
}

// One CSV cell: a number in its shortest spelling, a text (quoted when it has to be), or nothing.
std::string Cell(const Json& value) {
  switch (value.type()) {
    // Uses the CSV spelling and not RecordJsonNumber: 100000 is "1e+05" in a cell but 100000 in
    // JSON.
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return RecordNumberText(value.get<double>());
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (text.find_first_of(",\"") == std::string::npos) return text;
      std::string quoted = "\"";
      // A quote inside the text is doubled: a"b,c becomes "a""b,c".
      for (const char c : text) {
        quoted += c;
        if (c == '"') quoted += '"';
      }
      return quoted + '"';
    }
    // The elements share one cell. A null adds nothing between its separators, so 1, null, 3 gives
    // two spaces in a row and later values can still be counted to their place.
    case Json::value_t::array: {
      std::string cells;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) cells += ' ';
        cells += Cell(value[i]);
      }
      return cells;
    }
    default:
      return {};
  }
}

// The record as a JSON object: nlohmann::json keeps its keys in byte order.
nlohmann::json RecordObject(const Readings& readings, std::size_t channel,
                            const RecordSource& source, const Spectrum* spectrum,
                            const RecordExtras& extras) {
  nlohmann::json object = nlohmann::json::object();
  // The list is a temporary that lives until the loop ends, so its values, among them a whole
  // spectrum, can be moved out and not copied.
  for (Field& f : Fields(readings, channel, source, spectrum, extras))
    object[f.first] = std::move(f.second);
  return object;
}

}  // namespace

std::string RecordText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = report::SequenceLength(text);
    // Only the one bad byte is dropped and the scan resumes at the next, so a valid character
    // right after it survives: "a", 0xFF, "b" gives "a", U+FFFD, "b".
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

// Takes the shortest digits and their exponent from to_chars, builds both spellings from them and
// returns the shorter. For 0.000123 the digits are "123" and the exponent -4; "0.000123" and
// "1.23e-04" both have eight characters, and the tie goes to fixed.
std::string RecordNumberText(double value) {
  if (!std::isfinite(value)) return {};
  if (value == 0) return "0";
  // The shortest digits that read back the same, and their decimal exponent.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes hold any double
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  // Keeps the digits alone; the minus sign and the decimal point are put back further down.
  for (const char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // to_chars writes no terminating zero, and atoi needs one, hence the std::string. atoi takes the
  // sign too: "-04" gives -4 and "+05" gives 5.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const bool negative = value < 0;
  const int count = static_cast<int>(digits.size());

  std::string scientific(1, digits[0]);
  if (count > 1) scientific += '.' + digits.substr(1);
  const int magnitude = exponent < 0 ? -exponent : exponent;
  scientific += exponent < 0 ? "e-" : "e+";
  if (magnitude < 10) scientific += '0';
  scientific += std::to_string(magnitude);

  std::string fixed;
  // Three cases. 0.05 has digits "5" and point -1, so one zero goes between "0." and the digits.
  // 12.5 has "125" and point 2, so the digits are split after "12". 48000 has "48" and point 5, so
  // three zeros are appended.
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    fixed = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point < count) {
    fixed = digits.substr(0, static_cast<std::size_t>(point)) + '.' +
            digits.substr(static_cast<std::size_t>(point));
  } else {
    fixed = digits + std::string(static_cast<std::size_t>(point - count), '0');
  }
  // The sign would lengthen both spellings equally, so it is left out of the comparison.
  return (negative ? "-" : "") + (fixed.size() <= scientific.size() ? fixed : scientific);
}

std::string RecordJsonNumber(double value) {
  // Has to come first: RecordNumberText returns an empty text for these, which would leave a key
  // without a value in the JSON.
  if (!std::isfinite(value)) return "null";
  // Within this limit the cast to int64_t cannot overflow. A larger whole number such as 1e20 goes
  // on to RecordNumberText and becomes "1e+20".
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  if (value == std::trunc(value) && std::fabs(value) <= kExactIntegers)
    return std::to_string(static_cast<std::int64_t>(value));
  return RecordNumberText(value);
}

// The values are thrown away and just the names kept, so empty objects will do: Fields looks at
// whether a pointer is set to decide on a part.
std::vector<std::string> RecordFields(const RecordShape& shape) {
  Readings none;
  // Fields reads channel 0 with `at`, which would throw on an empty list.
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
  std::vector<std::string> names;
  for (const Field& f : Fields(none, 0, {}, shape.spectrum ? &empty : nullptr, extras))
    names.emplace_back(f.first);
  return names;
}

std::string RecordJsonLine(const Readings& readings, std::size_t channel,
                           const RecordSource& source, const Spectrum* spectrum,
                           const RecordExtras& extras) {
  std::string line;
  AppendJson(RecordObject(readings, channel, source, spectrum, extras), line);
  // The line's only line break: dump escapes those inside texts, and AppendJson adds none.
  line += '\n';
  return line;
}

std::vector<std::pair<std::string, std::optional<double>>> RecordNumbers(
    const Readings& readings, std::size_t channel, const RecordSource& source,
    const RecordExtras& extras) {
  // These are numbers too and would pass the is_number test below, so they are skipped by name.
  // The list is built once, on the first call.
  static const std::vector<std::string> kLeftOut = {
      "time_s",          "rate_hz",       "fft_size",   "channel",
      "clipped_samples", "thd_harmonics", "leq_seconds"};
  // Works on a copy, so the caller's extras stay as they are. Without these two pointers Fields
  // does not convert the path or build the band arrays.
  RecordExtras numbers = extras;
  numbers.file = nullptr;
  numbers.bands = nullptr;
  std::vector<std::pair<std::string, std::optional<double>>> out;
  for (const Field& f : Fields(readings, channel, source, nullptr, numbers)) {
    const std::string name = f.first;
    if (std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end()) continue;
    if (f.second.is_number()) {
      out.emplace_back(name, f.second.get<double>());
    } else if (f.second.is_null()) {
      out.emplace_back(name, std::nullopt);
    }
  }
  return out;
}

std::string RecordCsvHeader(const RecordShape& shape) {
  std::string header;
  for (const std::string& name : RecordFields(shape)) {
    // Testing for an empty header is enough to place the commas, since no field name is empty. The
    // names hold no comma or quote either, so they need no quoting.
    if (!header.empty()) header += ',';
    header += name;
  }
  return header + '\n';
}

std::string RecordCsvLine(const Readings& readings, std::size_t channel, const RecordSource& source,
                          const Spectrum* spectrum, const RecordExtras& extras) {
  std::string line;
  // A flag and not a test for an empty line, because the first cell can itself be empty; its comma
  // would then be lost and the columns would shift.
  bool first = true;
  for (const Field& f : Fields(readings, channel, source, spectrum, extras)) {
    if (!first) line += ',';
    first = false;
    line += Cell(f.second);
  }
  return line + '\n';
}

}  // namespace measure
