// Device names from outside (the command line, VOKAMIR_DEVICE, the settings file) in the real
// binary's messages, against the private sound server: whatever a name holds and however long it
// is, each message stays one line of at most 300 bytes, the name escaped and cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
namespace names_server = support::sound_server;

class DeviceNames : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(names_server::Use());
    ASSERT_TRUE(runtime_.Made());
    environment_ = support::Bare(runtime_.Path());
    for (const auto& [key, value] : names_server::ClientEnvironment()) environment_[key] = value;
    environment_["XDG_CONFIG_HOME"] = runtime_.Path() + "/config";  // no settings of the user's
  }

  support::TempDir runtime_{"vokamir-names"};
  support::Environment environment_;
};

// The program's lines end within 300 bytes.
void ExpectShortLines(const std::string& err) {
  for (const std::string& line : support::Lines(err)) {
    if (line.starts_with("vokamir")) {
      EXPECT_LE(line.size() + 1, 300u) << line;
    }
  }
}

// A name the server does not offer is refused before the window opens, in one line.
TEST_F(DeviceNames, AnUnknownNameIsRefusedInOneShortLine) {
  struct Way {
    const char* name;
    std::vector<std::string> arguments;
    support::Environment environment;
    std::string start;  // the line starts with this
  };
  const std::string x5000(5000, 'x');
  // clang-format off
  const Way ways[] = {
      {"--device with a line feed", {"--device", "a\nb", "-platform", "offscreen"}, {},
       "vokamir: no capture device 'a\\nb'; the sound system offers "},
      {"VOKAMIR_DEVICE with a line feed", {"-platform", "offscreen"}, {{"VOKAMIR_DEVICE", "a\nb"}},
       "vokamir: no capture device 'a\\nb'; the sound system offers "},
      {"--device of 5000 characters", {"--device", x5000, "-platform", "offscreen"}, {},
       "vokamir: no capture device 'xxxxxxxx"},
  };
  // clang-format on
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    support::Environment environment = environment_;
    for (const auto& [key, value] : way.environment) environment[key] = value;
    const support::Result result = support::Run(VOKAMIR_BINARY, way.arguments, environment, 10s);
    EXPECT_EQ(result.status, 2) << result.err.substr(0, 2000);
    const std::vector<std::string> lines = support::Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err.substr(0, 2000);
    EXPECT_THAT(lines[0], StartsWith(way.start));
    EXPECT_THAT(lines[0], HasSubstr("vokamir_sink.monitor"));  // the server's own source
    ExpectShortLines(result.err);
  }
}

// A remembered name that is not there never keeps the window from starting; the line that says
// so shows the name escaped.
TEST_F(DeviceNames, ARememberedNameWithALineFeedIsSaidInOneLine) {
  const std::filesystem::path folder = runtime_.Path() + "/config/vokamir";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "vokamir.conf") << "[input]\ndevice=gone\\nmic\n";  // QSettings' escape
  support::Process process(VOKAMIR_BINARY, {"-platform", "offscreen"}, environment_);
  ASSERT_TRUE(process.Started());
  const std::string said =
      "vokamir: the input device 'gone\\nmic' is not there; capturing from "
      "the default input until it is";
  EXPECT_TRUE(
      support::WaitUntil([&] { return process.Err().find(said) != std::string::npos; }, 10s, 20ms))
      << process.Err();
  EXPECT_TRUE(process.Running()) << process.Err();
  process.Kill();
  // The name's second half never starts a line of its own.
  for (const std::string& line : support::Lines(process.Err())) {
    if (line.find("mic") != std::string::npos) {
      EXPECT_EQ(line, said);
    }
  }
  ExpectShortLines(process.Err());
}

}  // namespace
