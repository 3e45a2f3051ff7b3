// The real binary without a display and without a sound server: the command lines that answer
// anyway, the ones refused, and the one line for a display that is missing or points nowhere.
// Nothing but --help, --version and --list-devices runs without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

// No X server listens here (the private display of the x11 level takes a low number).
constexpr const char* kNowhere = ":999";
const std::string kUsage =
    "vokamir: usage: vokamir [-h] [-v] [--list-devices] [--measure [MEASURE OPTION]... [FILE]...] "
    "[--calibrate DB] [--analysis] [--device NAME] [-platform NAME] [-display DISPLAY]";

class Program : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.Made());
    runtimeDir_ = runtime_.Path();
    environment_ = support::Bare(runtimeDir_);
    // A sound server that is not there: neither the user's nor the tests' private one.
    environment_["PULSE_SERVER"] = "unix:" + runtimeDir_ + "/no-sound-server";
  }

  support::TempDir runtime_{"vokamir-cli"};
  std::string runtimeDir_;
  support::Environment environment_;
};

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  support::Environment environment;  // on top of the bare one
  int status;
  const char* out;        // standard output starts with this
  const char* errorLine;  // the first line on standard error ("" for none)
  bool usage;             // the usage line follows it
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class CommandLines : public Program, public testing::WithParamInterface<Case> {};

TEST_P(CommandLines, StatusOutputAndOneLine) {
  const Case& c = GetParam();
  for (const auto& [key, value] : c.environment) environment_[key] = value;
  const support::Result result = support::Run(VOKAMIR_BINARY, c.arguments, environment_);
  EXPECT_EQ(result.status, c.status) << "standard error:\n" << result.err;
  EXPECT_THAT(result.out, StartsWith(c.out));
  if (std::string(c.out).empty()) {
    EXPECT_EQ(result.out, "");
  }
  const std::vector<std::string> lines = support::Lines(result.err);
  std::vector<std::string> expected;
  if (*c.errorLine) expected.push_back(c.errorLine);
  if (c.usage) expected.push_back(kUsage);
  EXPECT_EQ(lines, expected) << "standard error:\n" << result.err;
}

const std::string kVersion = std::string("vokamir ") + VOKAMIR_VERSION + "\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(WithoutDisplay, CommandLines, testing::Values(
  Case{"Help", {"--help"}, {}, 0, "Usage: vokamir [OPTION]...\n", "", false},
  Case{"ShortHelp", {"-h"}, {}, 0, "Usage: vokamir [OPTION]...\n", "", false},
  Case{"Version", {"--version"}, {}, 0, kVersion.c_str(), "", false},
  Case{"ShortVersion", {"-v"}, {{"DISPLAY", kNowhere}}, 0, kVersion.c_str(), "", false},
  // Refused before anything else is looked at.
  Case{"Stylesheet", {"-stylesheet", "red.qss"}, {}, 2, "", "vokamir: unknown option '-stylesheet'", true},
  Case{"WindowTitle", {"-qwindowtitle", "X"}, {}, 2, "", "vokamir: unknown option '-qwindowtitle'", true},
  Case{"Geometry", {"-geometry", "200x100"}, {}, 2, "", "vokamir: unknown option '-geometry'", true},
  Case{"UnknownLong", {"--frobnicate"}, {}, 2, "", "vokamir: unknown option '--frobnicate'", true},
  Case{"Stray", {"song.wav"}, {}, 2, "", "vokamir: unexpected argument 'song.wav'", true},
  Case{"DeviceWithoutName", {"--device"}, {}, 2, "", "vokamir: missing value after '--device'", true},
  // The window needs a display; without one, one line and status 1.
  Case{"DisplayUnset", {}, {}, 1, "", "vokamir: cannot open display (DISPLAY is not set)", false},
  Case{"DisplayEmpty", {}, {{"DISPLAY", ""}}, 1, "", "vokamir: cannot open display (DISPLAY is not set)", false},
  Case{"DisplayNowhere", {}, {{"DISPLAY", kNowhere}}, 1, "", "vokamir: cannot open display ':999'", false},
  Case{"DisplayOptionNowhere", {"-display", kNowhere}, {}, 1, "", "vokamir: cannot open display ':999'", false},
  Case{"XcbPlatform", {"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 1, "",
       "vokamir: cannot open display (DISPLAY is not set)", false},
  Case{"WithDevice", {"--device", "mic"}, {{"DISPLAY", kNowhere}}, 1, "",
       "vokamir: cannot open display ':999'", false},
  Case{"WithDeviceVariable", {}, {{"VOKAMIR_DEVICE", "mic"}}, 1, "",
       "vokamir: cannot open display (DISPLAY is not set)", false},
  // Platforms other than X are left to Qt; when none starts, one line instead of Qt's abort.
  Case{"WaylandNowhere", {"-platform", "wayland"}, {{"WAYLAND_DISPLAY", "no-such-wayland"}}, 1, "",
       "vokamir: cannot open display (the Qt platform 'wayland' does not start)", false},
  Case{"WaylandSessionNowhere", {}, {{"WAYLAND_DISPLAY", "no-such-wayland"}}, 1, "",
       "vokamir: cannot open display (neither Wayland nor X11 answers)", false},
  Case{"UnknownPlatform", {"-platform", "no-such-platform"}, {}, 1, "",
       "vokamir: cannot open display (the Qt platform 'no-such-platform' does not start)", false}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The list's reason comes from the sound layer: whatever it says, it is one line.
TEST_F(Program, ListDevicesWithoutSoundServerSaysWhyInOneLine) {
  const support::Result result = support::Run(VOKAMIR_BINARY, {"--list-devices"}, environment_);
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines = support::Lines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_THAT(lines[0], StartsWith("vokamir: cannot list the capture devices: "));
  EXPECT_EQ(result.out, "");
}

// Outside text echoed in a message, however long and whatever it holds, leaves it one short line:
// control characters escaped, the text cut with an ellipsis.
TEST_F(Program, EchoedArgumentsStayOnOneShortLine) {
  struct Echoed {
    const char* name;
    std::vector<std::string> arguments;
    support::Environment environment;
    int status;
    std::string start;  // the line starts with this
    bool cut;           // the echoed text ends with "…"
  };
  const std::string x100000(100'000, 'x');
  // clang-format off
  const Echoed cases[] = {
      {"an unknown option of 100,000 characters", {"--" + x100000}, {}, 2,
       "vokamir: unknown option '--xxxxxxxx", true},
      {"a stray argument with a line feed", {"song\n.wav"}, {}, 2,
       "vokamir: unexpected argument 'song\\n.wav'", false},
      {"an unknown option with an escape sequence", {"--\x1b[2Jx"}, {}, 2,
       "vokamir: unknown option '--\\x1b[2Jx'", false},
      {"a display with a line feed", {}, {{"DISPLAY", ":9\n99"}}, 1,
       "vokamir: cannot open display ':9\\n99'", false},
      {"a platform of 5000 characters", {"-platform", std::string(5000, 'p')}, {}, 1,
       "vokamir: cannot open display (the Qt platform 'pppp", true},
  };
  // clang-format on
  for (const Echoed& c : cases) {
    SCOPED_TRACE(c.name);
    support::Environment environment = environment_;
    for (const auto& [key, value] : c.environment) environment[key] = value;
    const support::Result result = support::Run(VOKAMIR_BINARY, c.arguments, environment);
    EXPECT_EQ(result.status, c.status);
    const std::vector<std::string> lines = support::Lines(result.err);
    ASSERT_EQ(lines.size(), c.status == 2 ? 2u : 1u) << result.err.substr(0, 2000);
    EXPECT_THAT(lines[0], StartsWith(c.start));
    EXPECT_LE(lines[0].size() + 1, 300u);
    if (c.cut) {
      EXPECT_THAT(lines[0], HasSubstr("\xE2\x80\xA6'"));
    }
    if (c.status == 2) {
      EXPECT_EQ(lines[1], kUsage);
    }
  }
}

// Where the platform needs no display, the window runs: -platform (over QT_QPA_PLATFORM) and
// QT_QPA_PLATFORM alone. It is still running after a while, and it is ended from outside.
TEST_F(Program, OffscreenPlatformRunsTheWindowWithoutDisplay) {
  struct Start {
    std::vector<std::string> arguments;
    support::Environment environment;
  };
  const std::vector<Start> starts = {
      {{"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}},
      {{}, {{"QT_QPA_PLATFORM", "offscreen"}}},
      {{"--device", "mic", "-platform", "offscreen", "-display", kNowhere}, {}},
  };
  for (const Start& start : starts) {
    support::Environment environment = environment_;
    for (const auto& [key, value] : start.environment) environment[key] = value;
    support::Process process(VOKAMIR_BINARY, start.arguments, environment);
    ASSERT_TRUE(process.Started());
    const std::optional<int> status = process.WaitForExit(2s);
    EXPECT_FALSE(status) << "ended with status " << status.value_or(0) << "; standard error:\n"
                         << process.Err();
    EXPECT_THAT(process.Err(), testing::Not(HasSubstr("cannot open display")));
  }
}

// Without XDG_RUNTIME_DIR, Qt would say so at every start in a line of its own, which is not one
// of the program's: the window starts without it.
TEST_F(Program, TheWindowStartsWithoutQtsRuntimeFolderLine) {
  environment_.erase("XDG_RUNTIME_DIR");
  support::Process process(VOKAMIR_BINARY, {"-platform", "offscreen"}, environment_);
  ASSERT_TRUE(process.Started());
  EXPECT_FALSE(process.WaitForExit(2s)) << process.Err();
  process.Kill();
  EXPECT_THAT(process.Err(), testing::Not(HasSubstr("QStandardPaths")));
  EXPECT_THAT(process.Err(), testing::Not(HasSubstr("XDG_RUNTIME_DIR")));
}

}  // namespace
