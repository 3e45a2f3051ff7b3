#include "settings/Settings.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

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

namespace {

constexpr char kSetAsideSuffix[] = ".bad";
constexpr int kSetAsideNames = 100;  // vokamir.conf.bad, then .bad.1 to .bad.99

QString FilePath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir::cleanPath(
      QFileInfo(folder + QStringLiteral("/vokamir/vokamir.conf")).absoluteFilePath());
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

QByteArrayView Trimmed(QByteArrayView s) {
  while (!s.isEmpty() && IsBlank(s.front())) s = s.sliced(1);
  while (!s.isEmpty() && IsBlank(s.back())) s.chop(1);
  return s;
}

bool IsPlainName(QByteArrayView s) {
  if (s.isEmpty()) return false;
  for (const char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

bool IsTopLevel(QByteArrayView group) {
  return group.size() == 7 && qstrnicmp(group.data(), "general", 7) == 0;
}

// Decodes the escapes of `raw` (QSettings' set) into `text`; false at anything else, or at a
// quote or a comma (in a bare text) that QSettings would take for more than one text.
bool AppendUnescaped(QByteArrayView raw, bool quoted, QString& text) {
  static constexpr char kCodes[] = "abfnrtv\"?'\\";
  static constexpr char kMeanings[] = "\a\b\f\n\r\t\v\"?'\\";
  qsizetype run = 0;  // where the characters not yet decoded start
  qsizetype i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if ((c == '"' && !quoted) || (c == ',' && !quoted)) return false;
    if (c != '\\') {
      ++i;
      continue;
    }
    text += QString::fromUtf8(raw.sliced(run, i - run));
    if (++i == raw.size()) return false;
    const char e = raw[i++];
    if (const char* code = std::strchr(kCodes, e); code != nullptr && e != '\0') {
      text += QLatin1Char(kMeanings[code - kCodes]);
    } else if ((e == 'x' && i < raw.size() && IsHexDigit(raw[i])) || IsOctalDigit(e)) {
      // As many digits as follow, in 16 bits.
      const bool hex = e == 'x';
      char16_t unit = hex ? 0 : static_cast<char16_t>(e - '0');
      while (i < raw.size() && (hex ? IsHexDigit(raw[i]) : IsOctalDigit(raw[i]))) {
        unit = static_cast<char16_t>(unit * (hex ? 16 : 8) + DigitValue(raw[i++]));
      }
      text += QChar(unit);
    } else {
      return false;
    }
    run = i;
  }
  text += QString::fromUtf8(raw.sliced(run));
  return true;
}

// The text of a value (what follows '='), or nothing when it is not one text.
std::optional<QString> ValueText(QByteArrayView raw) {
  raw = Trimmed(raw);
  QString text;
  if (raw.startsWith('"')) {
    // Up to the closing quote, which no backslash escapes; then only a comment.
    qsizetype close = 1;
    while (close < raw.size() && raw[close] != '"') close += raw[close] == '\\' ? 2 : 1;
    if (close >= raw.size()) return std::nullopt;
    const QByteArrayView rest = Trimmed(raw.sliced(close + 1));
    if (!rest.isEmpty() && rest.front() != ';') return std::nullopt;
    if (!AppendUnescaped(raw.sliced(1, close - 1), true, text)) return std::nullopt;
  } else {
    // Up to a comment; the blanks before it are not part of the text.
    if (const qsizetype comment = raw.indexOf(';'); comment >= 0) {
      raw = Trimmed(raw.first(comment));
    }
    if (!AppendUnescaped(raw, false, text)) return std::nullopt;
  }
  if (text.startsWith(QLatin1Char('@'))) {
    // QSettings' other types: no text.
    static const char* const kTypes[] = {"@ByteArray(", "@String(", "@Variant(", "@DateTime(",
                                         "@Rect(",      "@Size(",   "@Point(",   "@Invalid("};
    if (text.endsWith(QLatin1Char(')'))) {
      for (const char* type : kTypes) {
        if (text.startsWith(QLatin1String(type))) return std::nullopt;
      }
    }
    if (text.startsWith(QLatin1String("@@"))) text.remove(0, 1);
  }
  return text;
}

struct SettingsLine {
  QByteArray text;      // as the file holds it, its line end included
  QString group;        // the group it is in; empty: the top level
  QString key;          // of a value's line
  QString value;        // the text of a value's line
  bool header = false;  // a group's line
};

// Reads one line (`body`: without its line end) into `line`, `group` the group it is in, which
// a group's line changes; false when the line cannot be read.
bool ReadLine(QByteArrayView body, bool first, QString& group, SettingsLine& line) {
  if (first && body.startsWith("\xEF\xBB\xBF")) return false;  // QSettings reads it as text
  for (const char c : body) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8(body);
  if (utf8.hasError()) return false;

  const QByteArrayView content = Trimmed(body);
  line.group = group;
  if (content.isEmpty() || content.front() == ';') return true;
  if (content.front() == '[') {
    if (content.size() < 2 || content.back() != ']') return false;
    const QByteArrayView name = Trimmed(content.sliced(1, content.size() - 2));
    if (!IsPlainName(name)) return false;
    group = IsTopLevel(name) ? QString() : QString::fromLatin1(name);
    line.group = group;
    line.header = true;
    return true;
  }
  const qsizetype equals = content.indexOf('=');
  if (equals < 0) return false;
  const QByteArrayView key = Trimmed(content.first(equals));
  if (!IsPlainName(key)) return false;
  std::optional<QString> value = ValueText(content.sliced(equals + 1));
  if (!value) return false;
  line.key = QString::fromLatin1(key);
  line.value = *value;
  return true;
}

// The lines of `text`; nothing when one cannot be read, with `badLine` its number (from 1).
std::optional<std::vector<SettingsLine>> Parse(const QByteArray& text, int& badLine) {
  std::vector<SettingsLine> lines;
  QString group;
  qsizetype start = 0;
  while (start < text.size()) {
    const qsizetype newline = text.indexOf('\n', start);
    const qsizetype end = newline < 0 ? text.size() : newline;
    const qsizetype next = newline < 0 ? text.size() : newline + 1;
    QByteArrayView body(text.constData() + start, end - start);
    if (newline >= 0 && body.endsWith('\r')) body.chop(1);
    SettingsLine line;
    line.text = text.sliced(start, next - start);
    if (!ReadLine(body, start == 0, group, line)) {
      badLine = static_cast<int>(lines.size()) + 1;
      return std::nullopt;
    }
    lines.push_back(std::move(line));
    start = next;
  }
  return lines;
}

// `text` as QSettings writes a text value, byte for byte: a leading '@' doubled; \0, \a, \b, \f,
// \n, \r, \t, \v, \" and \\ escaped, other control characters as \x and hex digits, and a hex
// digit right after those as well; in quotes when it holds ';', ',' or '=' or starts or ends
// with a space.
QByteArray EscapedText(const QString& value) {
  const QString text = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
  QByteArray out;
  QString run;  // characters written as they are, in UTF-8
  bool quotes = false;
  bool escapeHexDigit = false;
  const auto escape = [&](const QByteArray& escaped) {
    out += run.toUtf8();
    run.clear();
    out += escaped;
  };
  for (const QChar character : text) {
    const char16_t c = character.unicode();
    if (c == ';' || c == ',' || c == '=') quotes = true;
    if (escapeHexDigit && c < 0x80 && IsHexDigit(static_cast<char>(c))) {
      escape("\\x" + QByteArray::number(static_cast<uint>(c), 16));
      continue;
    }
    escapeHexDigit = false;
    switch (c) {
      case '\0':
        escape("\\0");
        escapeHexDigit = true;
        break;
      case '\a':
        escape("\\a");
        break;
      case '\b':
        escape("\\b");
        break;
      case '\f':
        escape("\\f");
        break;
      case '\n':
        escape("\\n");
        break;
      case '\r':
        escape("\\r");
        break;
      case '\t':
        escape("\\t");
        break;
      case '\v':
        escape("\\v");
        break;
      case '"':
        escape("\\\"");
        break;
      case '\\':
        escape("\\\\");
        break;
      default:
        if (c <= 0x1F) {
          escape("\\x" + QByteArray::number(static_cast<uint>(c), 16));
          escapeHexDigit = true;
        } else {
          run += character;
        }
    }
  }
  out += run.toUtf8();
  if (quotes || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' '))) {
    out = '"' + out + '"';
  }
  return out;
}

QByteArray LineEnd(const QByteArray& line) {
  if (line.endsWith("\r\n")) return QByteArrayLiteral("\r\n");
  return QByteArrayLiteral("\n");
}

// The file's text with `entry` (a value's line, without its end) for `key` in `group`: in place
// of the key's last line, else after the group's last value or header, else in a group of its
// own at the end.
QByteArray Edited(std::vector<SettingsLine> lines, const QString& group, const QString& key,
                  const QByteArray& entry) {
  std::optional<std::size_t> keyLine, groupLine;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SettingsLine& l = lines[i];
    if (l.group != group || (!l.header && l.key.isEmpty())) continue;
    groupLine = i;
    if (l.key == key) keyLine = i;
  }
  if (keyLine) {
    QByteArray& text = lines[*keyLine].text;
    text = entry + (text.endsWith('\n') ? LineEnd(text) : QByteArray());
  } else if (groupLine) {
    QByteArray& after = lines[*groupLine].text;
    if (!after.endsWith('\n')) after += '\n';
    SettingsLine added;
    added.text = entry + LineEnd(after);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*groupLine) + 1, added);
  }
  QByteArray text;
  for (const SettingsLine& l : lines) text += l.text;
  if (!keyLine && !groupLine) {
    if (!text.isEmpty() && !text.endsWith('\n')) text += '\n';
    if (!text.isEmpty() && !lines.back().text.trimmed().isEmpty())
      text += '\n';  // a blank line between groups
    text += '[' + group.toLatin1() + "]\n" + entry + '\n';
  }
  return text;
}

QString Reason(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

// Writes `text` over the file at `path` whole or not at all: into a temporary file beside it,
// renamed over it once all of it is written. Unbuffered, so that a write cut short (a full disk,
// a size limit) fails there and then: a buffered file writes its last bytes as it is committed,
// where a failure passes unseen and a cut-off file takes the old one's place. Empty, or why not.
QString WriteWhole(const QString& path, const QByteArray& text) {
  // QSaveFile's reason for an old file it may not replace holds the whole path again.
  if (QFileInfo::exists(path) && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
    return Reason(errno);
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
  qint64 written = 0;
  while (written < text.size()) {
    const qint64 n = file.write(text.constData() + written, text.size() - written);
    if (n <= 0) break;
    written += n;
  }
  if (written != text.size()) {
    const QString why = file.errorString();
    file.cancelWriting();
    file.commit();  // removes the temporary file
    return why;
  }
  return file.commit() ? QString() : file.errorString();
}

// Moves the file at `path` to the first free name of path.bad, path.bad.1 ..., never over a file
// that is there. The name it took; empty, with `why`, when it could not be moved.
QString SetAside(const QString& path, QString& why) {
  const QByteArray from = QFile::encodeName(path);
  for (int i = 0; i < kSetAsideNames; ++i) {
    const QString name = path + QLatin1String(kSetAsideSuffix) +
                         (i == 0 ? QString() : QLatin1Char('.') + QString::number(i));
    const QByteArray to = QFile::encodeName(name);
    int result =
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot refuse to replace: the name is free when nothing is there.
      struct stat there {};
      if (::lstat(to.constData(), &there) == 0) {
        errno = EEXIST;
      } else if (errno == ENOENT) {
        result = ::rename(from.constData(), to.constData());
      }
    }
    if (result == 0) return name;
    if (errno != EEXIST) {
      why = Reason(errno);
      return QString();
    }
  }
  why = QStringLiteral("every name for it is taken");
  return QString();
}

// Says `what` about `path` once in the program's run: a file left where it is would otherwise be
// told of each time the settings are read.
void SayOnce(const QString& path, const std::string& what) {
  static std::mutex mutex;
  static std::set<std::pair<QString, std::string>> said;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!said.emplace(path, what).second) return;
  }
  report::Line("the settings in %s %s", report::Echo(path.toStdString()).c_str(), what.c_str());
}

}  // namespace

SettingsFile::SettingsFile() : path_(FilePath()) {
  const QFileInfo info(path_);
  if (!info.exists()) return;  // a save makes it
  if (!info.isFile()) {
    blocked_ = info.isDir() ? QStringLiteral("a directory is in its place")
                            : QStringLiteral("something that is not a file is in its place");
    SayOnce(path_, "cannot be read (" + blocked_.toStdString() + "): starting from the defaults");
    return;
  }
  QFile file(path_);
  QByteArray text;
  if (file.open(QIODevice::ReadOnly)) text = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    blocked_ = file.errorString();
    SayOnce(path_, "cannot be read (" + report::Echo(blocked_.toStdString(), 60) +
                       "): starting from the defaults");
    return;
  }
  int badLine = 0;
  if (Parse(text, badLine)) {
    text_ = text;
    return;
  }
  QString why;
  const QString aside = SetAside(path_, why);
  if (!aside.isEmpty()) {
    report::Line(
        "the settings in %s cannot be read (line %d): kept as %s, starting from the "
        "defaults",
        report::Echo(path_.toStdString()).c_str(), badLine,
        report::Echo(QFileInfo(aside).fileName().toStdString()).c_str());
    return;
  }
  blocked_ = QStringLiteral("the file there cannot be read, and stays as it is");
  SayOnce(path_, "cannot be read (line " + std::to_string(badLine) + ") nor set aside (" +
                     report::Echo(why.toStdString(), 60) +
                     "): starting from the defaults, and leaving the file as it is");
}

QString SettingsFile::Load(const QString& name) const {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  const QString group = slash < 0 ? QString() : name.left(slash);
  const QString key = name.mid(slash + 1);
  int badLine = 0;
  QString value;
  for (const SettingsLine& line : Parse(text_, badLine).value_or(std::vector<SettingsLine>())) {
    if (!line.header && line.group == group && line.key == key) value = line.value;
  }
  return value;
}

bool SettingsFile::Save(const QString& name, const QString& value) {
  error_.clear();
  if (!blocked_.isEmpty()) {
    error_ = blocked_;
    return false;
  }
  const qsizetype slash = name.indexOf(QLatin1Char('/'));
  const QByteArray group = name.left(slash).toLatin1();
  const QByteArray key = name.mid(slash + 1).toLatin1();
  Q_ASSERT(slash > 0 && IsPlainName(group) && IsPlainName(key) && !IsTopLevel(group));

  int badLine = 0;
  const QByteArray text =
      Edited(Parse(text_, badLine).value_or(std::vector<SettingsLine>()),
             QString::fromLatin1(group), QString::fromLatin1(key), key + '=' + EscapedText(value));
  QDir().mkpath(QFileInfo(path_).absolutePath());  // when it fails, so does the write
  error_ = WriteWhole(path_, text);
  if (!error_.isEmpty()) return false;
  text_ = text;
  return true;
}

namespace {

constexpr char kInputDeviceKey[] = "input/device";

}  // namespace

QString RememberedInputDevice() {
  return SettingsFile().Load(QLatin1String(kInputDeviceKey));
}

void RememberInputDevice(const QString& name) {
  SettingsFile settings;
  if (!settings.Save(QLatin1String(kInputDeviceKey), name)) {
    report::Line("cannot remember the input device in %s: %s",
                 report::Echo(settings.Path().toStdString()).c_str(),
                 report::Echo(settings.Error().toStdString(), 80).c_str());
  }
}

namespace {

QString CalibrationKey(const QString& device) {
  // "default" is no hex: it cannot be taken for a device's name.
  return QStringLiteral("calibration/spl-") + (device.isEmpty()
                                                   ? QStringLiteral("default")
                                                   : QString::fromLatin1(device.toUtf8().toHex()));
}

}  // namespace

std::optional<Calibration> StoredCalibration(const QString& device) {
  const QStringList parts = SettingsFile().Load(CalibrationKey(device)).split(QLatin1Char(' '));
  if (parts.size() != 2) return std::nullopt;
  bool ok = false;
  const double db = parts[0].toDouble(&ok);
  // What a full-scale sine reads: no microphone and preamplifier put it outside these.
  if (!ok || !std::isfinite(db) || db < 0 || db > 250) return std::nullopt;
  return Calibration{db, parts[1]};
}

bool StoreCalibration(const QString& device, const Calibration& calibration, QString& error) {
  SettingsFile settings;
  const QString value =
      QString::number(calibration.fullScaleDbSpl, 'f', 2) + QLatin1Char(' ') + calibration.day;
  if (settings.Save(CalibrationKey(device), value)) return true;
  error = QStringLiteral("cannot keep the calibration in %1: %2")
              .arg(QString::fromStdString(report::Echo(settings.Path().toStdString())),
                   QString::fromStdString(report::Echo(settings.Error().toStdString(), 80)));
  return false;
}

namespace {

QString MicFileKey(const QString& device) {
  return QStringLiteral("calibration/mic-") + (device.isEmpty()
                                                   ? QStringLiteral("default")
                                                   : QString::fromLatin1(device.toUtf8().toHex()));
}

}  // namespace

QString StoredMicFile(const QString& device) {
  return SettingsFile().Load(MicFileKey(device));
}

bool StoreMicFile(const QString& device, const QString& path, QString& error) {
  SettingsFile settings;
  if (settings.Save(MicFileKey(device), path)) return true;
  error = QStringLiteral("cannot keep the microphone file in %1: %2")
              .arg(QString::fromStdString(report::Echo(settings.Path().toStdString())),
                   QString::fromStdString(report::Echo(settings.Error().toStdString(), 80)));
  return false;
}
