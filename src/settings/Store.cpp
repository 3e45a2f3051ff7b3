#include "settings/Store.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Numbers.h"
#include "platform/Report.h"

// What the file may hold. Each line is one of
//   a blank line;
//   a comment: ';' and anything after it;
//   a group: "[name]";
//   a value: "key=value", the text of the value bare or in double quotes, with the escapes
//   QSettings reads as one character (\a \b \f \n \r \t \v \" \? \' \\, \x and hex digits,
//   a backslash and octal digits), then at most blanks and a ';' comment;
// with blanks (spaces, tabs) around. Names are letters, digits, '_', '-' and '.'; "[General]" in
// any case is the top level. The file is UTF-8 with no control character but tabs and line ends
// ("\n" or "\r\n"). Read so, each value is what QSettings reads there (blanks around a bare
// text dropped, the last line of a name winning, a leading "@@" read as "@").
//
// What QSettings reads its own way is no text of ours, and the file goes aside instead of being
// misread: a list ("a,b"), a stray quote or escape it drops ("a\q"), a line continued by a
// backslash or a quote, a value of another type ("@ByteArray(...)", "@Invalid()"), a line with no
// '=' or no key, a group name cut short, a byte-order mark.

namespace settings {
namespace store_detail {

constexpr char kSetAsideSuffix[] = ".bad";
constexpr int kSetAsideNames = 100;  // vokamir.conf.bad, then .bad.1 to .bad.99

// A path cleaned as Qt cleans it: no "//", "." or ".." parts, no slash at the end.
std::string Cleaned(const std::string& path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Where Qt keeps the settings: XDG_CONFIG_HOME, else $HOME/.config (HOME unset: the root).
std::string FilePath() {
  const char* variable = std::getenv("XDG_CONFIG_HOME");
  std::string folder = variable != nullptr ? variable : "";
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = (home != nullptr && *home != '\0' ? Cleaned(home) : std::string("/")) + "/.config";
  }
  std::string path = folder + "/vokamir/vokamir.conf";
  if (path.front() != '/') {
    std::error_code ignored;
    path = std::filesystem::current_path(ignored).string() + '/' + path;
  }
  return Cleaned(path);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

int DigitValue(char c) {
  if (c >= 'a') return c - 'a' + 10;
  if (c >= 'A') return c - 'A' + 10;
  return c - '0';
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsPlainName(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

bool IsTopLevel(std::string_view group) {
  if (group.size() != 7) return false;
  for (std::size_t i = 0; i < 7; ++i) {
    const char c =
        group[i] >= 'A' && group[i] <= 'Z' ? static_cast<char>(group[i] - 'A' + 'a') : group[i];
    if (c != "general"[i]) return false;
  }
  return true;
}

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = report::SequenceLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// One UTF-16 unit (what an escape gives) as UTF-8.
void AppendUnit(char16_t unit, std::string& text) {
  if (unit < 0x80) {
    text += static_cast<char>(unit);
  } else if (unit < 0x800) {
    text += static_cast<char>(0xC0 | (unit >> 6));
    text += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (unit >> 12));
    text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

// Decodes the escapes of `raw` (QSettings' set) into `text`; false at anything else, or at a
// quote or a comma (in a bare text) that QSettings would take for more than one text.
bool AppendUnescaped(std::string_view raw, bool quoted, std::string& text) {
  static constexpr char kCodes[] = "abfnrtv\"?'\\";
  static constexpr char kMeanings[] = "\a\b\f\n\r\t\v\"?'\\";
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if ((c == '"' || c == ',') && !quoted) return false;
    if (c != '\\') {
      text += c;
      ++i;
      continue;
    }
    if (++i == raw.size()) return false;
    const char e = raw[i++];
    if (const char* code = std::strchr(kCodes, e); code != nullptr && e != '\0') {
      text += kMeanings[code - kCodes];
    } else if ((e == 'x' && i < raw.size() && IsHexDigit(raw[i])) || IsOctalDigit(e)) {
      // As many digits as follow, in 16 bits.
      const bool hex = e == 'x';
      char16_t unit = hex ? 0 : static_cast<char16_t>(e - '0');
      while (i < raw.size() && (hex ? IsHexDigit(raw[i]) : IsOctalDigit(raw[i]))) {
        unit = static_cast<char16_t>(unit * (hex ? 16 : 8) + DigitValue(raw[i++]));
      }
      AppendUnit(unit, text);
    } else {
      return false;
    }
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The text of a value (what follows '='), or nothing when it is not one text.
std::optional<std::string> ValueText(std::string_view raw) {
  raw = Trimmed(raw);
  std::string text;
  if (StartsWith(raw, "\"")) {
    // Up to the closing quote, which no backslash escapes; then only a comment.
    std::size_t close = 1;
    while (close < raw.size() && raw[close] != '"') close += raw[close] == '\\' ? 2 : 1;
    if (close >= raw.size()) return std::nullopt;
    const std::string_view rest = Trimmed(raw.substr(close + 1));
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    if (!AppendUnescaped(raw.substr(1, close - 1), true, text)) return std::nullopt;
  } else {
    // Up to a comment; the blanks before it are not part of the text.
    if (const std::size_t comment = raw.find(';'); comment != std::string_view::npos) {
      raw = Trimmed(raw.substr(0, comment));
    }
    if (!AppendUnescaped(raw, false, text)) return std::nullopt;
  }
  if (StartsWith(text, "@")) {
    // QSettings' other types: no text.
    static const char* const kTypes[] = {"@ByteArray(", "@String(", "@Variant(", "@DateTime(",
                                         "@Rect(",      "@Size(",   "@Point(",   "@Invalid("};
    if (text.back() == ')') {
      for (const char* type : kTypes) {
        if (StartsWith(text, type)) return std::nullopt;
      }
    }
    if (StartsWith(text, "@@")) text.erase(0, 1);
  }
  return text;
}

struct SettingsLine {
  std::string text;     // as the file holds it, its line end included
  std::string group;    // the group it is in; empty: the top level
  std::string key;      // of a value's line
  std::string value;    // the text of a value's line
  bool header = false;  // a group's line
};

// Reads one line (`body`: without its line end) into `line`, `group` the group it is in, which
// a group's line changes; false when the line cannot be read.
bool ReadLine(std::string_view body, bool first, std::string& group, SettingsLine& line) {
  if (first && StartsWith(body, "\xEF\xBB\xBF")) return false;  // QSettings reads it as text
  for (const char c : body) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  }
  if (!IsUtf8(body)) return false;

  const std::string_view content = Trimmed(body);
  line.group = group;
  if (content.empty() || content.front() == ';') return true;
  if (content.front() == '[') {
    if (content.size() < 2 || content.back() != ']') return false;
    const std::string_view name = Trimmed(content.substr(1, content.size() - 2));
    if (!IsPlainName(name)) return false;
    group = IsTopLevel(name) ? std::string() : std::string(name);
    line.group = group;
    line.header = true;
    return true;
  }
  const std::size_t equals = content.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = Trimmed(content.substr(0, equals));
  if (!IsPlainName(key)) return false;
  std::optional<std::string> value = ValueText(content.substr(equals + 1));
  if (!value) return false;
  line.key = std::string(key);
  line.value = std::move(*value);
  return true;
}

// The lines of `text`; nothing when one cannot be read, with `badLine` its number (from 1).
std::optional<std::vector<SettingsLine>> Parse(const std::string& text, int& badLine) {
  std::vector<SettingsLine> lines;
  std::string group;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string::npos ? text.size() : newline;
    const std::size_t next = newline == std::string::npos ? text.size() : newline + 1;
    std::string_view body(text.data() + start, end - start);
    if (newline != std::string::npos && !body.empty() && body.back() == '\r') body.remove_suffix(1);
    SettingsLine line;
    line.text = text.substr(start, next - start);
    if (!ReadLine(body, start == 0, group, line)) {
      badLine = static_cast<int>(lines.size()) + 1;
      return std::nullopt;
    }
    lines.push_back(std::move(line));
    start = next;
  }
  return lines;
}

std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// `value` as QSettings writes a text value, byte for byte: a leading '@' doubled; \0, \a, \b, \f,
// \n, \r, \t, \v, \" and \\ escaped, other control characters as \x and hex digits, and a hex
// digit right after those as well; in quotes when it holds ';', ',' or '=' or starts or ends
// with a space.
std::string EscapedText(const std::string& value) {
  const std::string text = StartsWith(value, "@") ? '@' + value : value;
  std::string out;
  bool quotes = false;
  bool escapeHexDigit = false;
  for (const char c : text) {
    if (c == ';' || c == ',' || c == '=') quotes = true;
    if (escapeHexDigit && IsHexDigit(c)) {
      out += "\\x" + Hex(static_cast<unsigned char>(c));
      continue;
    }
    escapeHexDigit = false;
    switch (c) {
      case '\0':
        out += "\\0";
        escapeHexDigit = true;
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) <= 0x1F) {
          out += "\\x" + Hex(static_cast<unsigned char>(c));
          escapeHexDigit = true;
        } else {
          out += c;
        }
    }
  }
  if (quotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) {
    out = '"' + out + '"';
  }
  return out;
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string LineEnd(const std::string& line) {
  return EndsWith(line, "\r\n") ? "\r\n" : "\n";
}

bool IsBlankLine(const std::string& line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// The file's text with `entry` (a value's line, without its end) for `key` in `group`: in place
// of the key's last line, else after the group's last value or header, else in a group of its
// own at the end.
std::string Edited(std::vector<SettingsLine> lines, const std::string& group,
                   const std::string& key, const std::string& entry) {
  std::optional<std::size_t> keyLine, groupLine;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SettingsLine& l = lines[i];
    if (l.group != group || (!l.header && l.key.empty())) continue;
    groupLine = i;
    if (l.key == key) keyLine = i;
  }
  if (keyLine) {
    std::string& text = lines[*keyLine].text;
    text = entry + (EndsWith(text, "\n") ? LineEnd(text) : std::string());
  } else if (groupLine) {
    std::string& after = lines[*groupLine].text;
    if (!EndsWith(after, "\n")) after += '\n';
    SettingsLine added;
    added.text = entry + LineEnd(after);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*groupLine) + 1, added);
  }
  std::string text;
  for (const SettingsLine& l : lines) text += l.text;
  if (!keyLine && !groupLine) {
    if (!text.empty() && !EndsWith(text, "\n")) text += '\n';
    if (!text.empty() && !IsBlankLine(lines.back().text))
      text += '\n';  // a blank line between groups
    text += '[' + group + "]\n" + entry + '\n';
  }
  return text;
}

std::string Reason(int error) {
  return std::generic_category().message(error);
}

// The mode a new file gets: what the user's umask leaves of 0666.
mode_t NewFileMode() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes `text` over the file at `path` whole or not at all: into a temporary file beside it
// (with the old file's permissions), synced and renamed over it once all of it is written. Each
// write is checked, so that a write cut short (a full disk, a size limit) fails there and then,
// before anything takes the old file's place. Empty, or why not.
std::string WriteWhole(const std::string& link, const std::string& text) {
  // A settings file that is a symbolic link is replaced where it points, as QSaveFile does.
  std::string path = link;
  if (char* real = ::realpath(link.c_str(), nullptr); real != nullptr) {
    path = real;
    std::free(real);
  }
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && ::access(path.c_str(), W_OK) != 0) return Reason(errno);
  const mode_t mode = exists ? (old.st_mode & 07777) : NewFileMode();
  std::string temporary;
  int fd = -1;
  const auto stamp =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + '.' + Hex(static_cast<unsigned>(::getpid())) +
                Hex(static_cast<unsigned>((stamp >> 8) + static_cast<unsigned>(attempt)));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Reason(errno);
  }
  if (fd < 0) return Reason(EEXIST);
  std::string why;
  if (::fchmod(fd, mode) != 0) why = Reason(errno);
  std::size_t written = 0;
  while (why.empty() && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = Reason(n < 0 ? errno : ENOSPC);
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (why.empty() && ::fsync(fd) != 0) why = Reason(errno);
  if (::close(fd) != 0 && why.empty()) why = Reason(errno);
  if (why.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) why = Reason(errno);
  if (!why.empty()) ::unlink(temporary.c_str());
  return why;
}

// Moves the file at `path` to the first free name of path.bad, path.bad.1 ..., never over a file
// that is there. The name it took; empty, with `why`, when it could not be moved.
std::string SetAside(const std::string& path, std::string& why) {
  for (int i = 0; i < kSetAsideNames; ++i) {
    const std::string name =
        path + kSetAsideSuffix + (i == 0 ? std::string() : '.' + std::to_string(i));
    int result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot refuse to replace: the name is free when nothing is there.
      struct stat there {};
      if (::lstat(name.c_str(), &there) == 0) {
        errno = EEXIST;
      } else if (errno == ENOENT) {
        result = ::rename(path.c_str(), name.c_str());
      }
    }
    if (result == 0) return name;
    if (errno != EEXIST) {
      why = Reason(errno);
      return std::string();
    }
  }
  why = "every name for it is taken";
  return std::string();
}

// Says `what` about `path` once in the program's run: a file left where it is would otherwise be
// told of each time the settings are read.
void SayOnce(const std::string& path, const std::string& what) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>> said;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!said.emplace(path, what).second) return;
  }
  report::Line("the settings in %s %s", report::Echo(path).c_str(), what.c_str());
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace store_detail

using namespace store_detail;

Store::Store() : path_(FilePath()) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return;  // a save makes it
  if (!S_ISREG(info.st_mode)) {
    blocked_ = S_ISDIR(info.st_mode) ? "a directory is in its place"
                                     : "something that is not a file is in its place";
    SayOnce(path_, "cannot be read (" + blocked_ + "): starting from the defaults");
    return;
  }
  std::string text;
  std::FILE* file = std::fopen(path_.c_str(), "rbe");
  bool read = file != nullptr;
  if (file != nullptr) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    read = std::ferror(file) == 0;
    if (!read) errno = EIO;
    std::fclose(file);
  }
  if (!read) {
    blocked_ = Reason(errno);
    SayOnce(path_,
            "cannot be read (" + report::Echo(blocked_, 60) + "): starting from the defaults");
    return;
  }
  int badLine = 0;
  if (Parse(text, badLine)) {
    text_ = std::move(text);
    return;
  }
  std::string why;
  const std::string aside = SetAside(path_, why);
  if (!aside.empty()) {
    report::Line(
        "the settings in %s cannot be read (line %d): kept as %s, starting from the "
        "defaults",
        report::Echo(path_).c_str(), badLine, report::Echo(FileName(aside)).c_str());
    return;
  }
  blocked_ = "the file there cannot be read, and stays as it is";
  SayOnce(path_, "cannot be read (line " + std::to_string(badLine) + ") nor set aside (" +
                     report::Echo(why, 60) +
                     "): starting from the defaults, and leaving the file as it is");
}

std::string Store::Load(const std::string& name) const {
  const std::size_t slash = name.rfind('/');
  const std::string group = slash == std::string::npos ? std::string() : name.substr(0, slash);
  const std::string key = slash == std::string::npos ? name : name.substr(slash + 1);
  int badLine = 0;
  std::string value;
  for (const SettingsLine& line : Parse(text_, badLine).value_or(std::vector<SettingsLine>())) {
    if (!line.header && line.group == group && line.key == key) value = line.value;
  }
  return value;
}

bool Store::Save(const std::string& name, const std::string& value) {
  error_.clear();
  if (!blocked_.empty()) {
    error_ = blocked_;
    return false;
  }
  const std::size_t slash = name.find('/');
  assert(slash != std::string::npos && slash > 0);
  const std::string group = name.substr(0, slash);
  const std::string key = name.substr(slash + 1);
  assert(IsPlainName(group) && IsPlainName(key) && !IsTopLevel(group));

  int badLine = 0;
  const std::string text = Edited(Parse(text_, badLine).value_or(std::vector<SettingsLine>()),
                                  group, key, key + '=' + EscapedText(value));
  std::error_code ignored;  // when it fails, so does the write
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
  error_ = WriteWhole(path_, text);
  if (!error_.empty()) return false;
  text_ = text;
  return true;
}

namespace {

constexpr char kInputDeviceKey[] = "input/device";

// "calibration/<kind>-<the device name's UTF-8 bytes in hex>"; "default" is no hex: it cannot be
// taken for a device's name.
std::string DeviceKey(const char* kind, const std::string& device) {
  std::string key = std::string("calibration/") + kind + '-';
  if (device.empty()) return key + "default";
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : device) {
    key += kDigits[static_cast<unsigned char>(c) >> 4];
    key += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return key;
}

}  // namespace

std::string RememberedInputDevice() {
  return Store().Load(kInputDeviceKey);
}

void RememberInputDevice(const std::string& name) {
  Store settings;
  if (!settings.Save(kInputDeviceKey, name)) {
    report::Line("cannot remember the input device in %s: %s",
                 report::Echo(settings.Path()).c_str(), report::Echo(settings.Error(), 80).c_str());
  }
}

std::optional<Calibration> StoredCalibration(const std::string& device) {
  const std::string value = Store().Load(DeviceKey("spl", device));
  const std::size_t space = value.find(' ');
  if (space == std::string::npos || value.find(' ', space + 1) != std::string::npos)
    return std::nullopt;
  const std::optional<double> db = numbers::FiniteNumber(std::string_view(value).substr(0, space));
  // What a full-scale sine reads: no microphone and preamplifier put it outside these.
  if (!db || *db < 0 || *db > 250) return std::nullopt;
  return Calibration{*db, value.substr(space + 1)};
}

bool StoreCalibration(const std::string& device, const Calibration& calibration,
                      std::string& error) {
  Store settings;
  char db[64];
  std::snprintf(db, sizeof db, "%.2f", calibration.fullScaleDbSpl);
  if (settings.Save(DeviceKey("spl", device), std::string(db) + ' ' + calibration.day)) return true;
  error = "cannot keep the calibration in " + report::Echo(settings.Path()) + ": " +
          report::Echo(settings.Error(), 80);
  return false;
}

std::string StoredMicFile(const std::string& device) {
  return Store().Load(DeviceKey("mic", device));
}

bool StoreMicFile(const std::string& device, const std::string& path, std::string& error) {
  Store settings;
  if (settings.Save(DeviceKey("mic", device), path)) return true;
  error = "cannot keep the microphone file in " + report::Echo(settings.Path()) + ": " +
          report::Echo(settings.Error(), 80);
  return false;
}

}  // namespace settings
