// The settings file without Qt: what a save writes, byte for byte, against what QSettings writes
// for the same text (the lines below are QSettings' own output, Qt 6.4), what hand-written lines
// read as, a file it cannot read set aside, and the calibrations' lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "process.h"
#include "settings/Store.h"

namespace {

// Each test gets a new fixture object and so a new, empty configuration folder. The settings
// functions take no path; they find the file through XDG_CONFIG_HOME, which must therefore be set
// before a test body touches them.
class SettingsStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    if (old != nullptr) old_ = old;
    setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
  }
  void TearDown() override {
    // An empty optional means the variable was not set, which differs from set but empty, so it is
    // removed again rather than set to "".
    if (old_) {
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string Path() const { return folder_.Path() + "/vokamir/vokamir.conf"; }
  // Binary mode keeps "\r\n" as it stands for the byte comparisons. A missing file reads as an
  // empty string.
  std::string Text() const {
    std::ifstream file(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  void Write(const std::string& text) const {
    std::filesystem::create_directories(folder_.Path() + "/vokamir");
    // The temporary stream replaces any earlier content and is closed at the end of this
    // statement, so the text is on disk before a store reads it.
    std::ofstream(Path(), std::ios::binary) << text;
  }

 private:
  support::TempDir folder_{"vokamir-settings"};
  std::optional<std::string> old_;
};

TEST_F(SettingsStore, SavesEveryTextAsQSettingsWritesItAndReadsItBack) {
  // After a hex escape, a following hex digit must be escaped too, or it would be read as part of
  // the number: \x01 then "a" becomes \x1\x61, while "g" can stay. In "esc\x1b" "1f" this carries
  // on through both digits. The split literals keep the C++ compiler from making the same mistake.
  const struct {
    std::string value;
    const char* line;  // QSettings' line for "input/device"
  } kCases[] = {
      {"plain", "device=plain"},
      {"a;b", "device=\"a;b\""},
      {"a,b", "device=\"a,b\""},
      {"x=y", "device=\"x=y\""},
      {" lead", "device=\" lead\""},
      {"trail ", "device=\"trail \""},
      {"@at", "device=@@at"},
      {"@@two", "device=@@@two"},
      {"tab\there", "device=tab\\there"},
      {"line\nfeed", "device=line\\nfeed"},
      {"quo\"te", "device=quo\\\"te"},
      {"back\\slash", "device=back\\\\slash"},
      {"\x01"
       "a",
       "device=\\x1\\x61"},
      {"\x01"
       "g",
       "device=\\x1g"},
      {"caf\xC3\xA9", "device=caf\xC3\xA9"},
      {"bell\a", "device=bell\\a"},
      {"esc\x1b"
       "1f",
       "device=esc\\x1b\\x31\\x66"},
      {"ends\\", "device=ends\\\\"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // With no file left, the comparison covers all that a save creates, section header included.
    // In the first case the vokamir folder does not exist yet either, so the save has to make it.
    std::filesystem::remove(Path());
    settings::Store store;
    ASSERT_TRUE(store.Save("input/device", c.value)) << store.Error();
    EXPECT_EQ(Text(), std::string("[input]\n") + c.line + "\n");
    // A new Store, so the value has to come from the file and not from the memory of the one that
    // saved it.
    EXPECT_EQ(settings::Store().Load("input/device"), c.value);
    EXPECT_EQ(settings::RememberedInputDevice(), c.value);
  }
}

TEST_F(SettingsStore, ReadsHandWrittenLinesAsQSettingsDoesAndSetsAsideWhatItCannot) {
  // Section names differ by case, so [Input] does not supply input/device. \x41 is hexadecimal and
  // \102 octal (66, "B"), and \x00e9 is a code point that comes back as the two UTF-8 bytes C3 A9.
  // A comma is refused outside quotes.
  const struct {
    const char* file;
    const char* device;  // what it reads; nullptr: the file goes aside
  } kCases[] = {
      {"[input]\ndevice=mic\n", "mic"},
      {"[input]\r\ndevice = mic ; a comment\r\n", "mic"},
      {"[Input]\ndevice=mic\n[input]\ndevice=other\n", "other"},
      {"[input]\ndevice=\"a;b\" ; kept\n", "a;b"},
      {"[input]\ndevice=\\x41\\102\n", "AB"},
      {"[input]\ndevice=\\x00e9\n", "\xC3\xA9"},
      {"[input]\ndevice=first\ndevice=last\n", "last"},
      {"[General]\ndevice=top\n", ""},
      {"[input]\ndevice=@@x\n", "@x"},
      {"[input]\ndevice=a,b\n", nullptr},
      {"[input]\ndevice=a\\q\n", nullptr},
      {"[input]\ndevice=@ByteArray(x)\n", nullptr},
      {"[input]\ndevice\n", nullptr},
      {"[inp\n", nullptr},
      {"\xEF\xBB\xBF[input]\ndevice=mic\n", nullptr},
      {"[input]\ndevice=\xFF\n", nullptr},
      {"[input]\ndevice=\"open\n", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    // The whole folder goes, not just the settings file: a .bad file left by an earlier case would
    // satisfy the check for it below.
    std::filesystem::remove_all(std::filesystem::path(Path()).parent_path());
    Write(c.file);
    testing::internal::CaptureStderr();
    const std::string device = settings::RememberedInputDevice();
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.device != nullptr) {
      EXPECT_EQ(device, c.device);
      EXPECT_EQ(said, "");
      // Reading alone must not rewrite a file, not even its comments, line ends or repeated keys.
      EXPECT_EQ(Text(), c.file);
    } else {
      EXPECT_EQ(device, "");
      EXPECT_NE(said.find("cannot be read (line "), std::string::npos) << said;
      EXPECT_NE(said.find("kept as vokamir.conf.bad, starting from the defaults\n"),
                std::string::npos)
          << said;
      EXPECT_FALSE(std::filesystem::exists(Path()));
      EXPECT_TRUE(std::filesystem::exists(Path() + ".bad"));
    }
  }
}

TEST_F(SettingsStore, ACalibrationIsKeptPerDeviceBesideTheOtherLines) {
  Write("; mine\n[input]\r\ndevice=mic\r\n");
  std::string error;
  ASSERT_TRUE(settings::StoreCalibration("mic", {114.254, "2027-01-03"}, error)) << error;
  ASSERT_TRUE(settings::StoreCalibration("", {93.5, "2027-01-04"}, error)) << error;
  // The key holds the device name's bytes in hexadecimal ("mic" is 6d 69 63), and the empty name
  // becomes "default". Levels are written with two decimals, so 114.254 is read back as 114.25.
  // The earlier lines keep their own line ends.
  EXPECT_EQ(Text(),
            "; mine\n[input]\r\ndevice=mic\r\n\n[calibration]\nspl-6d6963=114.25 2027-01-03\n"
            "spl-default=93.50 2027-01-04\n");
  const std::optional<settings::Calibration> mic = settings::StoredCalibration("mic");
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->fullScaleDbSpl, 114.25);
  EXPECT_EQ(mic->day, "2027-01-03");
  // A device without a line of its own has no calibration, even though spl-default is present.
  EXPECT_FALSE(settings::StoredCalibration("other"));
  // In turn: a well-formed level that is out of range, a level that is no number, a missing day,
  // and a word too many.
  for (const char* value : {"300.00 2027-01-03", "x 2027-01-03", "94.00", "94.00 a b"}) {
    SCOPED_TRACE(value);
    Write(std::string("[calibration]\nspl-default=") + value + "\n");
    EXPECT_FALSE(settings::StoredCalibration(""));
  }
}

// A settings file that is a symbolic link (kept in a dotfiles folder) stays one: the save goes
// where it points.
TEST_F(SettingsStore, ASaveThroughASymbolicLinkReplacesWhereItPoints) {
  Write("[input]\ndevice=old\n");
  const std::string kept = Path() + ".kept";
  std::filesystem::rename(Path(), kept);
  std::filesystem::create_symlink(kept, Path());
  settings::Store store;
  ASSERT_TRUE(store.Save("input/device", "new")) << store.Error();
  // is_symlink looks at the path itself, so a save that renamed a new file over Path() would fail
  // here. Text() below follows the link and reads the file it points to.
  EXPECT_TRUE(std::filesystem::is_symlink(Path()));
  EXPECT_EQ(Text(), "[input]\ndevice=new\n");
  EXPECT_EQ(settings::RememberedInputDevice(), "new");
}

}  // namespace
