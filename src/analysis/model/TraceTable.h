// Traces as a table of text: a header line "Hz,NAME,NAME...", then one line per frequency, the
// frequency in hertz and each trace's level in dBFS, comma-separated, each line ending in a line
// feed. A level the trace does not have there is an empty field. Numbers are written in the
// fewest digits that read back as exactly the same value, so a table read back holds what was
// written, value for value. The reference trace is saved and loaded this way, and the shown
// traces are exported this way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analysis {

struct TraceTable {
  std::vector<std::string> names;          // one per trace
  std::vector<double> hz;                  // ascending
  std::vector<std::vector<float>> levels;  // levels[trace][row]; NaN: none there

  bool Empty() const { return hz.empty() || names.empty(); }
  // Trace `trace`'s level at `hz`, interpolated linearly between its rows; none outside its rows
  // or next to a row without a level.
  std::optional<float> LevelAt(std::size_t trace, double hz) const;
};

std::string TableText(const TraceTable& table);

// A table read from text; nothing, with `error` saying why in one line, when the text is not
// such a table: no header, a name missing, a line with another number of fields, a field that
// is not a number (an empty level is allowed), a level that is not finite or lies beyond
// ±400 dBFS, frequencies not ascending, no trace or no row. Line ends may be "\r\n", and a
// UTF-8 byte-order mark before the header is skipped.
std::optional<TraceTable> ParseTable(std::string_view text, std::string& error);

}  // namespace analysis
