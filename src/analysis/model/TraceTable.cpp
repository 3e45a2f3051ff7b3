/*
 * Writes a trace table as comma-separated text, reads such text back, and looks up levels between
 * rows. NaN in memory and an empty field in the text stand for each other in both directions.
 * Reading goes line by line: the header fixes how many fields a row must have, and the first bad
 * line ends the reading with a message that carries its number. Lookup searches by bisection, so
 * it depends on the ascending frequencies that reading enforces.
 */
#include "analysis/model/TraceTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace analysis {

namespace {

// The largest level a table holds, either way: the engine's spectra reach from -300 dBFS (an
// empty bin) to a few dB above full scale.
constexpr float kMostDbfs = 400;

template <typename Number>
void Append(std::string& out, Number value) {
  char text[64];
  // to_chars ignores the locale, so the decimal mark is a point and cannot be mistaken for the
  // comma between fields.
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

template <typename Number>
bool Parse(std::string_view field, Number* value) {
  if (field.empty()) return false;
  if (field.front() == '+') field.remove_prefix(1);  // from_chars takes no plus sign
  const auto result = std::from_chars(field.data(), field.data() + field.size(), *value);
  // The number must use up the whole field: "12x" yields 12 but stops before the x, so it is
  // refused.
  return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

// The pieces are views into the text of `line`, which must outlive them. Empty pieces are kept:
// "1,,2" gives three fields and an empty line gives one.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return fields;
}

}  // namespace

std::optional<float> TraceTable::LevelAt(std::size_t trace, double at) const {
  if (trace >= levels.size() || hz.empty()) return std::nullopt;
  const std::vector<float>& l = levels[trace];
  const auto upper = std::lower_bound(hz.begin(), hz.end(), at);
  if (upper == hz.end()) return std::nullopt;
  const auto i = static_cast<std::size_t>(upper - hz.begin());
  // An exact hit is answered before the neighbours are looked at, so a row beside a gap still
  // gives its own level.
  if (hz[i] == at) return std::isnan(l[i]) ? std::nullopt : std::optional<float>(l[i]);
  if (i == 0 || std::isnan(l[i]) || std::isnan(l[i - 1])) return std::nullopt;
  // Between rows at 100 Hz with -20 and 200 Hz with -40, 150 Hz gives f = 0.5 and a level of -30.
  const double f = (at - hz[i - 1]) / (hz[i] - hz[i - 1]);
  return static_cast<float>(l[i - 1] + f * (l[i] - l[i - 1]));
}

std::string TableText(const TraceTable& table) {
  std::string out = "Hz";
  for (const std::string& name : table.names) {
    out += ',';
    out += name;
  }
  out += '\n';
  out.reserve(out.size() + table.hz.size() * (12 + 12 * table.names.size()));
  for (std::size_t row = 0; row < table.hz.size(); ++row) {
    Append(out, table.hz[row]);
    for (const std::vector<float>& trace : table.levels) {
      out += ',';
      if (row < trace.size() && !std::isnan(trace[row])) Append(out, trace[row]);
    }
    out += '\n';
  }
  return out;
}

std::optional<TraceTable> ParseTable(std::string_view text, std::string& error) {
  const auto fail = [&error](std::string why) -> std::optional<TraceTable> {
    error = std::move(why);
    return std::nullopt;
  };
  TraceTable table;
  int lineNumber = 0;
  bool header = true;
  // A spreadsheet's "CSV UTF-8" starts with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The line is taken off before it is judged, so an empty `text` below means that this was the
    // last line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A blank line anywhere earlier counts as one empty field and fails the header check or the
    // field count.
    if (line.empty() && text.empty()) break;  // the last line's end
    const std::vector<std::string_view> fields = Fields(line);
    const std::string where = "line " + std::to_string(lineNumber);
    if (header) {
      if (fields.size() < 2 || fields[0] != "Hz") {
        return fail(where + ": the header must be \"Hz\" and at least one trace's name");
      }
      for (std::size_t i = 1; i < fields.size(); ++i) {
        if (fields[i].empty()) return fail(where + ": a trace without a name");
        table.names.emplace_back(fields[i]);
      }
      table.levels.resize(table.names.size());
      header = false;
      continue;
    }
    if (fields.size() != table.names.size() + 1) {
      return fail(where + ": " + std::to_string(fields.size()) + " fields, not " +
                  std::to_string(table.names.size() + 1));
    }
    double hz = 0;
    if (!Parse(fields[0], &hz) || !std::isfinite(hz)) return fail(where + ": not a frequency");
    // Equal frequencies are refused too, which keeps the divisor in LevelAt above zero.
    if (!table.hz.empty() && !(hz > table.hz.back())) {
      return fail(where + ": the frequencies do not ascend");
    }
    table.hz.push_back(hz);
    for (std::size_t i = 1; i < fields.size(); ++i) {
      float level = std::numeric_limits<float>::quiet_NaN();
      // from_chars also reads "nan" and "inf". NaN is refused here because it marks an empty
      // field; infinity falls to the limit below.
      if (!fields[i].empty() && (!Parse(fields[i], &level) || std::isnan(level))) {
        return fail(where + ": not a level in dBFS");
      }
      if (!fields[i].empty() && !(std::fabs(level) <= kMostDbfs)) {
        return fail(where + ": a level beyond \u00B1400 dBFS");
      }
      table.levels[i - 1].push_back(level);
    }
  }
  if (header) return fail("no header line");
  if (table.hz.empty()) return fail("no levels");
  return table;
}

}  // namespace analysis
