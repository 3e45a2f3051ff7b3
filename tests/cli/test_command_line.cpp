// The command line's logic in-process, with no display and no application object: what each
// command line asks for, what is refused and with which line, where the window would go, and the
// texts of the device list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace {

using cli::Action;
using testing::ElementsAre;
using testing::StrEq;

// One row of the table: the input to cli::Parse and the answer it must give. Rows are plain
// aggregates filled by position, and the last four fields share one type, so a field added or
// moved among them would shift the texts of existing rows without a compile error.
struct ParseCase {
  std::vector<const char*> arguments;  // after the program's name
  // An empty string serves for a variable that is unset; the rows make no difference between unset
  // and empty.
  const char* deviceVariable;          // VOKAMIR_DEVICE
  Action action;
  // This and the next two are compared only in rows that are not refused; a Refuse row just fills
  // them with "".
  const char* device;
  const char* platform;
  const char* display;
  // Compared in accepted rows too, where "" demands that no error text is left behind.
  const char* error;  // with Refuse
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase; without it a failing row would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << "vokamir";
  // The brackets keep an empty argument, or one with spaces, visible in the failure message.
  for (const char* a : c.arguments) *out << " [" << a << "]";
  *out << " with VOKAMIR_DEVICE=[" << c.deviceVariable << "]";
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ActionValuesAndError) {
  const ParseCase& c = GetParam();
  QStringList arguments{QStringLiteral("vokamir")};
  for (const char* a : c.arguments) arguments << QString::fromUtf8(a);
  // The variable's value goes in as an argument, so no row has to change the process's own
  // environment. With "--device=" and "webcam" the device must come out empty: naming it on the
  // command line counts, even with no text.
  const cli::Options options = cli::Parse(arguments, QString::fromUtf8(c.deviceVariable));
  EXPECT_EQ(options.action, c.action);
  EXPECT_EQ(options.error.toStdString(), c.error);
  // After a refusal the values are left open. For "--device", "-x", "-y" the error names only -y,
  // so -x was taken as the device's value, yet the row lists "" and must not be compared with it.
  if (c.action != Action::Refuse) {
    EXPECT_EQ(options.device.toStdString(), c.device);
    EXPECT_EQ(options.platform.toStdString(), c.platform);
    EXPECT_EQ(options.display.toStdString(), c.display);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(CommandLine, ParseTable, testing::Values(
  // What the program itself offers, in both spellings.
  ParseCase{{}, "", Action::Run, "", "", "", ""},
  ParseCase{{"-h"}, "", Action::Help, "", "", "", ""},
  ParseCase{{"--help"}, "", Action::Help, "", "", "", ""},
  ParseCase{{"-v"}, "", Action::Version, "", "", "", ""},
  ParseCase{{"--version"}, "", Action::Version, "", "", "", ""},
  ParseCase{{"--version", "--help"}, "", Action::Help, "", "", "", ""},
  ParseCase{{"--list-devices"}, "", Action::ListDevices, "", "", "", ""},
  ParseCase{{"--device", "mic"}, "", Action::Run, "mic", "", "", ""},
  ParseCase{{"--device=mic"}, "", Action::Run, "mic", "", "", ""},
  ParseCase{{"--device", "-stylesheet"}, "", Action::Run, "-stylesheet", "", "", ""},
  // The environment names the device unless the command line does, even as empty.
  ParseCase{{}, "webcam", Action::Run, "webcam", "", "", ""},
  ParseCase{{"--device", "mic"}, "webcam", Action::Run, "mic", "", "", ""},
  ParseCase{{"--device="}, "webcam", Action::Run, "", "", "", ""},
  ParseCase{{"--list-devices"}, "webcam", Action::ListDevices, "webcam", "", "", ""},
  // Measuring, with its own options (their values are the measuring command's to check).
  ParseCase{{"--measure", "--fft", "4096", "--spectrum"}, "", Action::Measure, "", "", "", ""},
  ParseCase{{"--measure", "--device", "mic"}, "webcam", Action::Measure, "mic", "", "", ""},
  ParseCase{{"--measure", "--window", "-x"}, "", Action::Measure, "", "", "", ""},
  ParseCase{{"--fft", "4096"}, "", Action::Refuse, "", "", "", "'--fft' is an option of --measure"},
  // The two of Qt's options a Linux user expects, with one dash or two.
  ParseCase{{"-platform", "offscreen"}, "", Action::Run, "", "offscreen", "", ""},
  ParseCase{{"--platform=wayland"}, "", Action::Run, "", "wayland", "", ""},
  ParseCase{{"-display", ":3", "--device", "mic"}, "", Action::Run, "mic", "", ":3", ""},
  // Qt's others are unknown options; so is anything else.
  ParseCase{{"-stylesheet", "red.qss"}, "", Action::Refuse, "", "", "", "unknown option '-stylesheet'"},
  ParseCase{{"-qwindowtitle", "X"}, "", Action::Refuse, "", "", "", "unknown option '-qwindowtitle'"},
  ParseCase{{"-geometry", "200x100+0+0"}, "", Action::Refuse, "", "", "", "unknown option '-geometry'"},
  ParseCase{{"-style=fusion"}, "", Action::Refuse, "", "", "", "unknown option '-style'"},
  ParseCase{{"--reverse"}, "", Action::Refuse, "", "", "", "unknown option '--reverse'"},
  ParseCase{{"-hv"}, "", Action::Refuse, "", "", "", "unknown option '-hv'"},
  ParseCase{{"--device", "-x", "-y"}, "", Action::Refuse, "", "", "", "unknown option '-y'"},
  ParseCase{{"--help", "--bogus", "-z"}, "", Action::Refuse, "", "", "", "unknown option '--bogus'"},
  // Values missing or not wanted, and stray arguments.
  ParseCase{{"--device"}, "", Action::Refuse, "", "", "", "missing value after '--device'"},
  ParseCase{{"-platform"}, "", Action::Refuse, "", "", "", "missing value after '-platform'"},
  ParseCase{{"--list-devices=yes"}, "", Action::Refuse, "", "", "",
            "unexpected value after '--list-devices'"},
  ParseCase{{"mic"}, "", Action::Refuse, "", "", "", "unexpected argument 'mic'"},
  ParseCase{{"--help", "-"}, "", Action::Refuse, "", "", "", "unexpected argument '-'"},
  ParseCase{{"--", "--help"}, "", Action::Refuse, "", "", "", "unexpected argument '--help'"}
));
// clang-format on

TEST(CommandLine, HelpNamesEveryOptionAndTheVersionIsTheProjects) {
  const std::string help = cli::HelpText().toStdString();
  for (const char* option : {"--help", "--version", "--list-devices", "--device NAME",
                             "-platform NAME", "-display DISPLAY", "VOKAMIR_DEVICE"}) {
    // The search stops at the first match anywhere in the text, so this shows that an option is
    // mentioned, not where or how it is explained. Streaming the option tells which one is absent.
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // The version text brings its own line end, while the usage line below must contain none, not
  // even at its end.
  EXPECT_EQ(cli::VersionText().toStdString(), std::string("vokamir ") + VOKAMIR_VERSION + "\n");
  EXPECT_FALSE(cli::UsageLine().contains(QLatin1Char('\n')));
}

// ---------------------------------------------------------------------------------------------
// Where the window goes: the X server is checked beforehand only when Qt will try it and nothing
// else.

struct DisplayCase {
  // Also the suffix of the generated test's name, through the lambda at the instantiation, so it
  // has to be unique and made of letters and digits only.
  const char* name;
  const char* platformOption;
  const char* displayOption;
  // Filled by position: the platform text, the X display, a flag and a last text that is "wayland"
  // in two rows. Swapping two of the texts would still compile.
  cli::Environment environment;
  // True when X is the sole candidate. "xcb:nograb" still counts as X alone, but "xcb;offscreen"
  // does not, since the list holds a second platform to fall back on.
  bool onlyX;
  // The line for a start that failed. It is made from the plan alone, so rows whose display might
  // well open have one too.
  const char* error;
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
  *out << c.name;
}

class DisplayTable : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTable, PlanAndLine) {
  const DisplayCase& c = GetParam();
  // The options are set directly rather than parsed, so a failure here points at the planning.
  // They win over the environment: ":9" against ":7" must give a line naming ':9', and "xcb"
  // against "offscreen" must still plan for X.
  cli::Options options;
  options.platform = QString::fromUtf8(c.platformOption);
  options.display = QString::fromUtf8(c.displayOption);
  const cli::DisplayPlan plan = cli::PlanDisplay(options, c.environment);
  EXPECT_EQ(plan.onlyX, c.onlyX);
  EXPECT_EQ(cli::DisplayError(plan).toStdString(), c.error);
}

// An environment in which nothing but the X display is set; "" leads to the line saying that
// DISPLAY is not set.
cli::Environment X(const char* display) {
  return {QString(), QString::fromUtf8(display), false, QString()};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(CommandLine, DisplayTable, testing::Values(
  DisplayCase{"DisplayUnset", "", "", X(""), true, "cannot open display (DISPLAY is not set)"},
  DisplayCase{"Display", "", "", X(":7"), true, "cannot open display ':7'"},
  DisplayCase{"DisplayOption", "", ":9", X(":7"), true, "cannot open display ':9'"},
  DisplayCase{"XcbOption", "xcb", "", {"offscreen", ":7", true, "wayland"}, true,
              "cannot open display ':7'"},
  DisplayCase{"XcbEnvironment", "", "", {"xcb:nograb", ":7", false, ""}, true,
              "cannot open display ':7'"},
  DisplayCase{"OffscreenOption", "offscreen", "", {"xcb", "", false, ""}, false,
              "cannot open display (the Qt platform 'offscreen' does not start)"},
  DisplayCase{"OffscreenEnvironment", "", "", {"offscreen", "", false, ""}, false,
              "cannot open display (the Qt platform 'offscreen' does not start)"},
  DisplayCase{"PlatformList", "xcb;offscreen", "", X(""), false,
              "cannot open display (the Qt platform 'xcb;offscreen' does not start)"},
  DisplayCase{"WaylandDisplay", "", "", {"", ":7", true, ""}, false,
              "cannot open display (neither Wayland nor X11 answers)"},
  DisplayCase{"WaylandSession", "", "", {"", "", false, "wayland"}, false,
              "cannot open display (neither Wayland nor X11 answers)"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(CommandLine, NoXServerAnswersOnAnEmptyNameOrAnUnusedDisplay) {
  // Must be false even where the test itself runs under a working X server, so an empty name may
  // not fall back to the DISPLAY of the process.
  EXPECT_FALSE(cli::XServerAnswers(QString()));
  // Relies on no server running under this number on the test machine.
  EXPECT_FALSE(cli::XServerAnswers(QStringLiteral(":999")));
  EXPECT_FALSE(cli::XServerAnswers(QStringLiteral("unix:/nonexistent/socket")));
}

// Qt is given the program's name and the two options it may see, nothing else.
TEST(CommandLine, QtSeesOnlyPlatformAndDisplay) {
  const auto argv = [](const cli::Options& options) {
    cli::QtArguments qt("/usr/bin/vokamir", options);
    // The texts are copied because qt ends with the lambda, and pointers taken from its argv
    // should not outlive it.
    std::vector<std::string> texts;
    for (int i = 0; i < qt.argc(); ++i) texts.emplace_back(qt.argv()[i]);
    // As with the argv of main, the entry after the last argument has to be null.
    EXPECT_EQ(qt.argv()[qt.argc()], nullptr);
    return texts;
  };
  // Mixes the spellings on purpose: "--display=:4" must reach Qt as the two words "-display" and
  // ":4", and --device must not reach it at all.
  cli::Options options = cli::Parse(
      {QStringLiteral("vokamir"), QStringLiteral("--device"), QStringLiteral("mic"),
       QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--display=:4")},
      QString());
  EXPECT_THAT(argv(options),
              ElementsAre("/usr/bin/vokamir", "-platform", "offscreen", "-display", ":4"));
  // Empty values add no words; a bare "-platform" would otherwise take whatever follows as its
  // value.
  EXPECT_THAT(argv(cli::Options{}), ElementsAre("/usr/bin/vokamir"));
}

// ---------------------------------------------------------------------------------------------
// The device list and the line for an unknown device.

TEST(CommandLine, DeviceLinesNameFirstAlignedDefaultMarked) {
  const std::vector<audio::DeviceInfo> devices = {
      {"alsa_input.usb-headset.mono", "Headset Mono", false},
      {"webcam.monitor", "Webcam Microphone", true},
      {"bare", "", false},
  };
  // The longest name has 27 characters and two spaces follow it, so descriptions start after 29;
  // "webcam.monitor", with 14, gets 15 spaces. "bare" has neither description nor mark and so gets
  // no trailing spaces.
  EXPECT_EQ(cli::DeviceLines(devices).toStdString(),
            "alsa_input.usb-headset.mono  Headset Mono\n"
            "webcam.monitor               Webcam Microphone (default)\n"
            "bare\n");
  EXPECT_EQ(cli::DeviceLines({}).toStdString(), "");
  // With no description the mark takes its place, straight after the two spaces.
  EXPECT_EQ(cli::DeviceLines({{"only", "", true}}).toStdString(), "only  (default)\n");
}

TEST(CommandLine, UnknownDeviceNamesTheKnownOnes) {
  const std::vector<audio::DeviceInfo> devices = {{"headset", "Headset", false},
                                                  {"webcam", "Webcam", true}};
  // A known name gives an empty string, which stands for no error.
  EXPECT_EQ(cli::UnknownDeviceError(devices, QStringLiteral("webcam")), QString());
  // "Webcam" is the second device's description, and differs from its name only in case: the match
  // is on the exact name, and the line lists names in the order given.
  EXPECT_EQ(cli::UnknownDeviceError(devices, QStringLiteral("Webcam")).toStdString(),
            "no capture device 'Webcam'; the sound system offers headset, webcam");
  // With no devices the list is replaced by the word "none", so the sentence does not break off.
  EXPECT_EQ(cli::UnknownDeviceError({}, QStringLiteral("webcam")).toStdString(),
            "no capture device 'webcam'; the sound system offers none");
}

}  // namespace
