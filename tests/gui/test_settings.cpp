// The settings file: texts saved byte for byte as QSettings writes them and read back as it reads
// them, files written by hand read as QSettings reads them, a save that changes its own line and
// no other, and a file that cannot be read set aside (never over an earlier one), not written
// over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "config_home.h"
#include "process.h"
#include "settings/Settings.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

const QString kDeviceName = QStringLiteral("input/device");

QByteArray BytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PutBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

// What QSettings reads in a file that holds `text`: the device, whether it found no fault, and
// every other value. A path of its own each time: QSettings keeps what it read of a path, and
// takes a file of the same size and time for the one it read.
struct QSettingsReading {
  QString device;
  QSettings::Status status = QSettings::NoError;
  QMap<QString, QVariant> others;
};

QSettingsReading ReadByQSettings(const QByteArray& text) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("read.conf"));
  PutBytes(path, text);
  QSettings settings(path, QSettings::IniFormat);
  QSettingsReading reading;
  reading.device = settings.value(kDeviceName).toString();
  reading.status = settings.status();
  for (const QString& key : settings.allKeys()) {
    if (key != kDeviceName) reading.others[key] = settings.value(key);
  }
  return reading;
}

// The file QSettings writes with `device` as the only value.
QByteArray WrittenByQSettings(const QString& device) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("write.conf"));
  {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(kDeviceName, device);
    settings.sync();
  }
  return BytesOf(path);
}

QString Shown(const QString& text) {
  QString shown;
  for (const QChar c : text) {
    shown += c.unicode() < 0x20 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                : QString(c);
  }
  return shown;
}

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home_.Made()); }

  QString Folder() const { return QString::fromStdString(home_.Path()) + "/vokamir"; }
  QString Path() const { return Folder() + "/vokamir.conf"; }

  // The settings' folder with nothing in it but, when given, the file holding `bytes`.
  void Fresh(const QByteArray* bytes = nullptr) {
    QDir(Folder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Folder()));
    if (bytes != nullptr) {
      ASSERT_TRUE(PutBytes(Path(), *bytes));
    }
  }

  support::TempDir home_{"vokamir-settings"};
  windowtest::ConfigHome configHome_{home_.Path()};
};

TEST_F(SettingsFileTest, LivesWhereQSettingsKeptIt) {
  EXPECT_EQ(SettingsFile().Path(), Path());
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "vokamir", "vokamir");
  EXPECT_THAT(settings.fileName().toStdString(), testing::EndsWith("/vokamir/vokamir.conf"));
}

// Each text saved is the file QSettings writes, byte for byte, and reads back as itself, here and
// in QSettings: the texts that need its escapes and quotes, and many more made at random of them.
TEST_F(SettingsFileTest, SavesAndReadsEveryTextAsQSettingsDoes) {
  std::vector<QString> texts = {
      "alsa_input.pci-0000_00_1f.3.analog-stereo",
      "",
      " leading space",
      "trailing space ",
      "  ",
      "a,b",
      "a;b",
      "key=value",
      "quote\"d",
      "\"",
      "back\\slash",
      "ends with\\",
      "tab\there",
      "line\nfeed",
      "carriage\rreturn",
      QString::fromUtf8("\x01\x02"
                        "ab\x1f"
                        "9"),
      "bell\a",
      "@at",
      "@@two",
      "@ByteArray(abc)",
      "@Invalid()",
      QString::fromUtf8("micro 🎤 é 中文"),
      QString::fromUtf8("\x7f"
                        "del \xc2\x85"),
      " ; ",
      "%percent [section] #hash",
      "x\\x41",
  };
  // Characters as device names hold them (UTF-8 C strings: no NUL, which QSettings writes in a
  // form of its own, "@String(...)").
  const std::u32string alphabet = U"aZ09f \t\n\r\"\\,;=@#[]%\x01\x1f\x7f\u0085é中🎤";
  std::mt19937 random(28);
  for (int i = 0; i < 300; ++i) {
    std::u32string text;
    const int length = std::uniform_int_distribution<int>(0, 12)(random);
    for (int j = 0; j < length; ++j) {
      text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    }
    texts.push_back(QString::fromStdU32String(text));
  }
  for (const QString& text : texts) {
    SCOPED_TRACE("'" + Shown(text).toStdString() + "'");
    ASSERT_NO_FATAL_FAILURE(Fresh());
    SettingsFile settings;
    ASSERT_TRUE(settings.Save(kDeviceName, text)) << settings.Error().toStdString();
    const QByteArray saved = BytesOf(Path());
    EXPECT_EQ(saved, WrittenByQSettings(text));
    EXPECT_EQ(SettingsFile().Load(kDeviceName), text);
    EXPECT_EQ(ReadByQSettings(saved).device, text);
    EXPECT_EQ(FilesIn(Folder()), QStringList{"vokamir.conf"});
  }
}

// Files as a person writes them: read as QSettings reads them, and left as they are.
TEST_F(SettingsFileTest, ReadsFilesWrittenByHandAsQSettingsDoes) {
  struct Case {
    const char* name;
    QByteArray text;
    QString device;
  };
  const Case cases[] = {
      {"as the program writes it", "[input]\ndevice=plain\n", "plain"},
      {"blanks around", "  [ input ]  \n\t device \t=  plain \t\n", "plain"},
      {"comments", "; mine\n[input]\n  ; the USB one\ndevice=plain ; or the other\n", "plain"},
      {"quoted", "[input]\ndevice = \" a;b,c=d \" ; a note\n", " a;b,c=d "},
      {"escapes", "[input]\ndevice=\\x41\\102\\?\\'\\t!\n", "AB?'\t!"},
      {"Windows line ends", "[input]\r\ndevice=plain\r\n", "plain"},
      {"no last line end", "[input]\ndevice=plain", "plain"},
      {"the last line wins", "[input]\ndevice=a\n[view]\nscale=2\n[input]\ndevice=b\n", "b"},
      {"other groups and keys",
       "device=top\n[General]\nrate=1\n[view]\nscale=2\n[input]\nrate=48000\ndevice=plain\n",
       "plain"},
      {"a group of another case", "[Input]\ndevice=other\n", ""},
      {"an empty value", "[input]\ndevice=\n", ""},
      {"an empty file", "", ""},
      {"blank lines only", "\n\n \t\n", ""},
      {"a doubled at", "[input]\ndevice=@@at\n", "@at"},
      {"an at", "[input]\ndevice=@at\n", "@at"},
      {"UTF-8", "[input]\ndevice=micro \xf0\x9f\x8e\xa4 \xc3\xa9\n",
       QString::fromUtf8("micro 🎤 é")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Fresh(&c.text));
    const QSettingsReading reference = ReadByQSettings(c.text);
    ASSERT_EQ(reference.status, QSettings::NoError);
    ASSERT_EQ(reference.device, c.device) << "QSettings reads it otherwise";
    testing::internal::CaptureStderr();
    const QString device = SettingsFile().Load(kDeviceName);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(BytesOf(Path()), c.text);
    EXPECT_EQ(FilesIn(Folder()), QStringList{"vokamir.conf"});
  }
}

// What the program cannot read is set aside whole, with one line, and the settings start from
// the defaults; the next save makes a new file and leaves the old one aside.
TEST_F(SettingsFileTest, SetsAsideAFileItCannotReadAndStartsFromTheDefaults) {
  QByteArray noise(4096, '\0');
  std::mt19937 random(4096);
  for (char& byte : noise) byte = static_cast<char>(random());
  struct Case {
    const char* name;
    QByteArray bytes;
    int line;  // 0: any
  };
  const Case cases[] = {
      {"random bytes", noise, 0},
      {"a group cut short", "[input\ndevice=plain\n", 1},
      {"a stray binary line", "[input]\ndevice=plain\n\xff\xfe\nrate=48000\n", 3},
      {"a key of nothing", "[input]\n=x\ndevice=plain\n", 2},
      {"a line without '='", "[input]\ndevice\n", 2},
      {"a byte-order mark", "\xef\xbb\xbf[input]\ndevice=plain\n", 1},
      {"a list", "[input]\ndevice=a,b\n", 2},
      {"a value of another type", "[input]\ndevice=@Invalid()\n", 2},
      {"a line continued", "[input]\ndevice=a\\\nb\n", 2},
      {"a quote over two lines", "[input]\ndevice=\"a\nb\"\n", 2},
      {"quotes inside", "[input]\ndevice=a \"b\" c\n", 2},
      {"an escape QSettings drops", "[input]\ndevice=a\\qb\n", 2},
      {"a NUL byte", QByteArray("[input]\ndevice=a\0b\n", 19), 2},
      {"lone carriage returns", "[input]\rdevice=plain\r", 1},
      {"a group name with a space", "[in put]\ndevice=plain\n", 1},
      {"more after a group", "[input] x\ndevice=plain\n", 1},
      {"a cut UTF-8 sequence", "[input]\ndevice=\xc3(\n", 2},
      {"a surrogate in UTF-8", "[input]\ndevice=\xed\xa0\x80\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Fresh(&c.bytes));
    testing::internal::CaptureStderr();
    const QString device = SettingsFile().Load(kDeviceName);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(device, "");
    const std::string start = "vokamir: the settings in " + Path().toStdString() +
                              " cannot be read (line " +
                              (c.line == 0 ? std::string() : std::to_string(c.line) + ")");
    EXPECT_THAT(said, StartsWith(start));
    EXPECT_THAT(said, HasSubstr("): kept as vokamir.conf.bad, starting from the defaults\n"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(FilesIn(Folder()), QStringList{"vokamir.conf.bad"});
    EXPECT_EQ(BytesOf(Path() + ".bad"), c.bytes);

    testing::internal::CaptureStderr();
    SettingsFile settings;
    EXPECT_TRUE(settings.Save(kDeviceName, "plain")) << settings.Error().toStdString();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(BytesOf(Path()), "[input]\ndevice=plain\n");
    EXPECT_EQ(SettingsFile().Load(kDeviceName), "plain");
    EXPECT_EQ(BytesOf(Path() + ".bad"), c.bytes);
  }
}

TEST_F(SettingsFileTest, NeverSetsAsideOverAnEarlierFile) {
  const QByteArray bad = "[input\n";
  ASSERT_NO_FATAL_FAILURE(Fresh(&bad));
  ASSERT_TRUE(PutBytes(Path() + ".bad", "earlier\n"));
  ASSERT_TRUE(PutBytes(Path() + ".bad.1", "earlier 1\n"));
  for (const char* aside : {"vokamir.conf.bad.2", "vokamir.conf.bad.3"}) {
    SCOPED_TRACE(aside);
    ASSERT_TRUE(PutBytes(Path(), bad));
    testing::internal::CaptureStderr();
    SettingsFile settings;
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(std::string("kept as ") + aside + ","));
    EXPECT_EQ(BytesOf(Folder() + "/" + aside), bad);
  }
  EXPECT_EQ(BytesOf(Path() + ".bad"), "earlier\n");
  EXPECT_EQ(BytesOf(Path() + ".bad.1"), "earlier 1\n");
  EXPECT_EQ(FilesIn(Folder()), (QStringList{"vokamir.conf.bad", "vokamir.conf.bad.1",
                                            "vokamir.conf.bad.2", "vokamir.conf.bad.3"}));
}

// A save changes the line of its name, or adds one where QSettings reads it, and leaves every
// other line as it was: comments, blanks, other groups and keys.
TEST_F(SettingsFileTest, ASaveChangesItsOwnLineAndNoOther) {
  struct Case {
    const char* name;
    QByteArray before, after;
  };
  const Case cases[] = {
      {"no file", "", "[input]\ndevice=new\n"},
      {"as the program writes it", "[input]\ndevice=old\n", "[input]\ndevice=new\n"},
      {"written by hand",
       "; mine\n[view]\nscale=2\n\n[input]\n  device = \"old\" ; the USB one\nrate=48000\n",
       "; mine\n[view]\nscale=2\n\n[input]\ndevice=new\nrate=48000\n"},
      {"the group without the key", "[input]\nrate=1\n\n[view]\nx=1\n",
       "[input]\nrate=1\ndevice=new\n\n[view]\nx=1\n"},
      {"the group alone", "[input]\n", "[input]\ndevice=new\n"},
      {"no group, no last line end", "[view]\nx=1", "[view]\nx=1\n\n[input]\ndevice=new\n"},
      {"Windows line ends", "[input]\r\ndevice=old\r\nrate=1\r\n",
       "[input]\r\ndevice=new\r\nrate=1\r\n"},
      {"the key twice", "[input]\ndevice=a\n[input]\ndevice=b\n",
       "[input]\ndevice=a\n[input]\ndevice=new\n"},
      {"a group of another case", "[Input]\ndevice=x\n",
       "[Input]\ndevice=x\n\n[input]\ndevice=new\n"},
      {"the key at the top level", "[General]\ndevice=top\n",
       "[General]\ndevice=top\n\n[input]\ndevice=new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Fresh(c.before.isEmpty() ? nullptr : &c.before));
    SettingsFile settings;
    ASSERT_TRUE(settings.Save(kDeviceName, "new")) << settings.Error().toStdString();
    EXPECT_EQ(BytesOf(Path()), c.after);
    const QSettingsReading after = ReadByQSettings(BytesOf(Path()));
    EXPECT_EQ(after.status, QSettings::NoError);
    EXPECT_EQ(after.device, "new");
    EXPECT_EQ(after.others, ReadByQSettings(c.before).others);
  }
}

}  // namespace
