// Reading a microphone calibration file's text, and the response between its rows.
#include "measure/MicResponse.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace measure {

namespace {

// Both limits are inclusive: a row at exactly 1000000 Hz or -60 dB passes. Parse's messages spell
// the same limits out as text, so change them together.
constexpr double kMaxHz = 1e6;
constexpr double kMaxAbsDb = 60;

// '\r' counts because Parse splits at '\n' alone: the '\r' of a Windows line ending disappears
// here.
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\f' || c == '\v';
}

// The line's fields, split at runs of separators.
std::vector<std::string_view> Fields(std::string_view line) {
  // The views point into the caller's text and must not outlive it.
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsSeparator(line[i])) ++i;
    // Trailing separators leave start at the line's end, so no field is ever empty; Parse relies
    // on that when it takes fields[0].front().
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The whole of `field` as a number (a leading '+' allowed; "inf" and "nan" too, for the checks to
// refuse), else nothing. Beyond double's range: infinity, or 0.
std::optional<double> Number(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  double value = 0;
  const char* const last = field.data() + field.size();
  const auto [end, ec] = std::from_chars(field.data(), last, value);
  if (end != last) return std::nullopt;
  // from_chars leaves value unchanged when out of range, so strtod tells the two cases apart:
  // "1e999" gives infinity, which Parse then refuses. The copy supplies the terminating null that
  // strtod needs.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(field).c_str(), nullptr);
  // Reached by an empty field, such as a lone "+": nothing was parsed, yet end equals last.
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Whether a line starting with `field` is meant as a row: the field is a number, or starts like
// one (a digit, or a sign or point before one).
bool StartsRow(std::string_view field) {
  // "20Hz" is no number but starts like one, so Parse reports the line as a bad row instead of
  // skipping it as a header.
  if (Number(field)) return true;
  std::size_t i = 0;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  if (i < field.size() && field[i] == '.') ++i;
  return i < field.size() && field[i] >= '0' && field[i] <= '9';
}

std::string Format(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

std::optional<MicResponse> MicResponse::Parse(std::string_view text, std::string& error) {
  error.clear();
  // A UTF-8 byte order mark, as some editors on Windows write.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  MicResponse response;
  int lineNumber = 0;
  double lastHz = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNumber) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without '\n' has end at npos; dropping all the remaining text then ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    const std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) continue;
    const char first = fields[0].front();
    if (first == '*' || first == '"' || first == '#') continue;
    if (!StartsRow(fields[0])) continue;  // a header

    const std::optional<double> hz = Number(fields[0]);
    const std::optional<double> db = fields.size() > 1 ? Number(fields[1]) : std::nullopt;
    if (!hz || !db) return fail("expected a frequency in Hz and a response in dB");
    if (!std::isfinite(*hz) || !(*hz > 0) || *hz > kMaxHz) {
      return fail("the frequency " + Format(*hz) + " Hz is not above 0 and at most 1 MHz");
    }
    if (!std::isfinite(*db) || std::abs(*db) > kMaxAbsDb) {
      return fail("the response " + Format(*db) + " dB is not within +-60 dB");
    }
    // Equal frequencies are refused too. DbAt's binary search depends on this order.
    if (!response.db_.empty() && !(*hz > lastHz)) {
      return fail("the frequency " + Format(*hz) + " Hz does not rise above the row before's " +
                  Format(lastHz) + " Hz");
    }
    lastHz = *hz;
    // Both vectors grow together, so one index names the same row in each.
    response.lnHz_.push_back(std::log(*hz));
    response.db_.push_back(*db);
  }
  // DbAt takes front() and back() unchecked, so a response without rows must not get out.
  if (response.db_.empty()) {
    lineNumber = std::max(lineNumber, 1);
    return fail("the text ends with no row of frequency and response");
  }
  return response;
}

std::optional<MicResponse> MicResponse::ReadFile(const std::string& path, std::string& error,
                                                 const std::string& shownAs) {
  constexpr std::size_t kLargest = 1 << 20;
  const std::string& name = shownAs.empty() ? path : shownAs;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = name + ": there is no such file";
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = name + ": it is not a regular file";
    return std::nullopt;
  }
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    error = name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // One byte over the limit is enough to detect a larger file: 1048576 bytes pass, 1048577 are
  // refused below.
  std::string text(kLargest + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  // A short read means either end of file or an error; ask before fclose, which ends the stream.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = name + ": it cannot be read";
    return std::nullopt;
  }
  if (text.size() > kLargest) {
    error = name + ": it is larger than a response file (1 MiB)";
    return std::nullopt;
  }
  // On success the caller's error keeps its old content, so test the returned optional instead.
  std::string problem;
  std::optional<MicResponse> response = Parse(text, problem);
  if (!response) error = name + ": " + problem;
  return response;
}

double MicResponse::DbAt(double hz) const {
  // Written as a negation so that NaN also takes the first row's value.
  if (!(hz > 0)) return db_.front();
  const double x = std::log(hz);
  if (x <= lnHz_.front()) return db_.front();
  if (x >= lnHz_.back()) return db_.back();
  // The returns above leave x strictly between the first and last rows, so both neighbours exist;
  // a single row never gets here.
  const std::size_t i = static_cast<std::size_t>(std::upper_bound(lnHz_.begin(), lnHz_.end(), x) -
                                                 lnHz_.begin());  // 1 .. size - 1
  // With rows 100 Hz at 0 dB and 10000 Hz at 2 dB, 1000 Hz gives t = (6.908 - 4.605) / (9.210 -
  // 4.605) = 0.5, hence 1 dB.
  const double t = (x - lnHz_[i - 1]) / (lnHz_[i] - lnHz_[i - 1]);
  return db_[i - 1] + t * (db_[i] - db_[i - 1]);
}

}  // namespace measure
