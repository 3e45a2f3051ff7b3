// The settings file at the real program's start, on the private X display: whatever stands where
// the file should be, the window comes and closes with status 0; a file the program cannot read
// is set aside as vokamir.conf.bad with one line (or, where it cannot be moved, left as it is
// with one line); anything else stays as it was and nothing is said. The program writes its
// settings only when a device is chosen (the gui level's table has those cases).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "file_faults.h"
#include "program_window.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

enum class StartFolder { kPlain, kReadOnly, kFull };

struct StartCase {
  const char* name;
  std::string old;  // the file there; in a directory in the file's place when `directory`
  bool directory;
  StartFolder folder;
  const char* said;  // what the one line at start says; "": no line
  bool setAside;     // the file is found as vokamir.conf.bad afterwards
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.name;
}

std::string StartNoise() {
  std::string noise(4096, '\0');
  std::mt19937 random(4096);
  for (char& byte : noise) byte = static_cast<char>(random());
  return noise;
}

bool PutContents(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  return bool(out << bytes) && bool(out.flush());
}

// The names in a folder, sorted.
std::vector<std::string> EntriesAt(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsAtStart : public support::ProgramOnDisplay,
                        public testing::WithParamInterface<StartCase> {};

TEST_P(SettingsAtStart, TheWindowComesTheFileIsKeptAndOnlyAnUnreadableOneIsSaid) {
  const StartCase& c = GetParam();
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(runtime_->Path()) / "config" / "vokamir";
  const fs::path file = folder / "vokamir.conf";
  ASSERT_TRUE(fs::create_directories(folder));
  // Root writes through permissions: a read-only tmpfs holds it back where the machine lets the
  // test mount one, else the immutable attribute.
  const bool asRoot = ::geteuid() == 0;
  std::optional<faults::TmpfsMount> mount;
  std::optional<faults::ImmutableFolder> immutable;
  if (c.folder == StartFolder::kFull || (c.folder == StartFolder::kReadOnly && asRoot)) {
    mount.emplace(folder.string(), "64k");
    if (!mount->Mounted()) {
      if (c.folder == StartFolder::kFull) {
        GTEST_SKIP() << "this machine does not let the test mount a small file system: "
                     << mount->Error();
      }
      mount.reset();
    }
  }
  if (c.directory) {
    ASSERT_TRUE(fs::create_directory(file));
    ASSERT_TRUE(PutContents(file / "inside", c.old));
  } else {
    ASSERT_TRUE(PutContents(file, c.old));
  }
  if (c.folder == StartFolder::kFull) {
    ASSERT_TRUE(faults::Fill(folder.string())) << "the file system never filled";
  }
  if (c.folder == StartFolder::kReadOnly) {
    if (!asRoot) {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    } else if (mount) {
      ASSERT_TRUE(mount->Seal());
    } else if (immutable.emplace(folder.string()); !immutable->Set()) {
      GTEST_SKIP() << "no folder root cannot write: " << immutable->Error();
    }
  }
  const std::vector<std::string> before = EntriesAt(folder);

  ASSERT_NO_FATAL_FAILURE(Start());
  const Window window = WaitForWindow();
  ASSERT_NE(window, 0u);
  CloseAndExpectCleanExit(window);

  const std::vector<std::string> lines = support::Lines(program_->Err());
  if (*c.said == '\0') {
    EXPECT_TRUE(lines.empty()) << program_->Err();
  } else {
    ASSERT_EQ(lines.size(), 1u) << program_->Err();
    EXPECT_THAT(lines[0],
                StartsWith("vokamir: the settings in " + file.string() + " cannot be read ("));
    EXPECT_THAT(lines[0], HasSubstr(c.said));
  }
  if (c.setAside) {
    std::vector<std::string> after = before;
    std::replace(after.begin(), after.end(), std::string("vokamir.conf"),
                 std::string("vokamir.conf.bad"));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(EntriesAt(folder), after);
    EXPECT_EQ(support::ReadFile(folder / "vokamir.conf.bad"), c.old);
  } else {
    EXPECT_EQ(EntriesAt(folder), before);
    EXPECT_EQ(support::ReadFile(c.directory ? file / "inside" : file), c.old);
  }
  if (c.folder == StartFolder::kReadOnly && !asRoot) {
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// A file the program reads names the server's own source, which is there: no line about it.
const std::string kReadable = "[input]\ndevice=vokamir_sink.monitor\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Window, SettingsAtStart, testing::Values(
  StartCase{"RandomBytes", StartNoise(), false, StartFolder::kPlain,
            "): kept as vokamir.conf.bad, starting from the defaults", true},
  StartCase{"GroupCutShort", "[input\ndevice=plain\n", false, StartFolder::kPlain,
            "(line 1): kept as vokamir.conf.bad,", true},
  StartCase{"StrayBinaryLine", "[input]\ndevice=plain\n\xff\xfe\n", false, StartFolder::kPlain,
            "(line 3): kept as vokamir.conf.bad,", true},
  StartCase{"KeyOfNothing", "=x\n[input]\ndevice=plain\n", false, StartFolder::kPlain,
            "(line 1): kept as vokamir.conf.bad,", true},
  StartCase{"DirectoryInItsPlace", "kept\n", true, StartFolder::kPlain,
            "(a directory is in its place): starting from the defaults", false},
  StartCase{"ReadOnlyFolder", kReadable, false, StartFolder::kReadOnly, "", false},
  StartCase{"ReadOnlyFolderUnreadableFile", "[input\n", false, StartFolder::kReadOnly,
            "(line 1) nor set aside (", false},
  StartCase{"FullFolder", kReadable, false, StartFolder::kFull, "", false},
  StartCase{"FullFolderUnreadableFile", "[input\n", false, StartFolder::kFull,
            "(line 1): kept as vokamir.conf.bad,", true}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
