// --list-devices and --device against the private sound server, with a second null sink loaded
// beside its own: the list is what the server offers now, the default marked, and a name it does
// not offer is refused in one line that names the ones it does. A server that hangs makes the
// list one line saying so, after the sound layer's limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
namespace sound_server = support::sound_server;

const std::string kDefaultSource = "vokamir_sink.monitor";  // the server's own sink's monitor
const std::string kSecondSink = "vokamir_second";
const std::string kSecondSource = kSecondSink + ".monitor";
const std::string kSecondDescription = "Vokamir-second-sink";

class Devices : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    ASSERT_TRUE(runtime_.Made());
    environment_ = support::Bare(runtime_.Path());
    for (const auto& [key, value] : sound_server::ClientEnvironment()) environment_[key] = value;
  }

  support::Result ListDevices() {
    return support::Run(VOKAMIR_BINARY, {"--list-devices"}, environment_);
  }

  support::TempDir runtime_{"vokamir-devices"};
  support::Environment environment_;
};

// The line of the device `name`: it starts with the name and a space, or is the name alone.
const std::string* LineOf(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line == name || line.starts_with(name + " ")) return &line;
  }
  return nullptr;
}

TEST_F(Devices, ListShowsTheSecondSinksMonitorWhileItIsLoaded) {
  std::vector<std::string> lines;
  {
    sound_server::Module sink(sound_server::NullSinkModule(kSecondSink, kSecondDescription));
    ASSERT_TRUE(sink.Loaded()) << sink.Output();
    const support::Result result = ListDevices();
    ASSERT_EQ(result.status, 0) << "standard error:\n" << result.err;
    EXPECT_EQ(result.err, "");
    lines = support::Lines(result.out);

    const std::string* second = LineOf(lines, kSecondSource);
    ASSERT_NE(second, nullptr) << "no line for " << kSecondSource << " in:\n" << result.out;
    EXPECT_THAT(*second, HasSubstr(kSecondDescription));
    EXPECT_THAT(*second, testing::Not(HasSubstr("(default)")));

    const std::string* first = LineOf(lines, kDefaultSource);
    ASSERT_NE(first, nullptr) << "no line for " << kDefaultSource << " in:\n" << result.out;
    EXPECT_THAT(*first, testing::EndsWith(" (default)"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.ends_with("(default)"); }),
              1)
        << result.out;
  }
  // Unloaded, it is gone from the next list.
  const support::Result after = ListDevices();
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(LineOf(support::Lines(after.out), kSecondSource), nullptr) << after.out;
  EXPECT_NE(LineOf(support::Lines(after.out), kDefaultSource), nullptr) << after.out;
}

// An unknown name, from the option or from the environment, is refused before the window opens:
// status 2, one line that names it and the devices there are.
TEST_F(Devices, UnknownDeviceIsRefusedInOneLineNamingTheKnownOnes) {
  sound_server::Module sink(sound_server::NullSinkModule(kSecondSink, kSecondDescription));
  ASSERT_TRUE(sink.Loaded()) << sink.Output();
  struct Way {
    std::vector<std::string> arguments;
    support::Environment environment;
  };
  const std::vector<Way> ways = {
      {{"--device", "no-such-device", "-platform", "offscreen"}, {}},
      {{"-platform", "offscreen"}, {{"VOKAMIR_DEVICE", "no-such-device"}}},
      {{"--device", "no-such-device"},
       {{"QT_QPA_PLATFORM", "offscreen"}, {"VOKAMIR_DEVICE", kSecondSource}}},
  };
  for (const Way& way : ways) {
    support::Environment environment = environment_;
    for (const auto& [key, value] : way.environment) environment[key] = value;
    const support::Result result =
        support::Run(VOKAMIR_BINARY, way.arguments, environment, std::chrono::seconds(10));
    EXPECT_EQ(result.status, 2) << result.err;
    const std::vector<std::string> lines = support::Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << "standard error:\n" << result.err;
    EXPECT_THAT(lines[0], StartsWith("vokamir: no capture device 'no-such-device'; the sound "
                                     "system offers "));
    EXPECT_THAT(lines[0], HasSubstr(kSecondSource));
    EXPECT_THAT(lines[0], HasSubstr(kDefaultSource));
  }
}

// A server stopped (SIGSTOP: hung) before the listing: one line says that it does not answer,
// once the sound layer's limit for a list has passed, and nothing about capture or the tones,
// which a listing never starts.
TEST_F(Devices, ListOnAHungServerSaysItDoesNotAnswerInOneLine) {
  ASSERT_TRUE(sound_server::Signal("STOP"));
  const support::Result result =
      support::Run(VOKAMIR_BINARY, {"--list-devices"}, environment_, std::chrono::seconds(20));
  ASSERT_TRUE(sound_server::Signal("CONT"));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(support::Lines(result.err),
              testing::ElementsAre("vokamir: cannot list the capture devices: the sound server "
                                   "did not answer within 3 s"));
}

// A name the server offers is taken: the program runs on.
TEST_F(Devices, KnownDeviceIsTaken) {
  sound_server::Module sink(sound_server::NullSinkModule(kSecondSink, kSecondDescription));
  ASSERT_TRUE(sink.Loaded()) << sink.Output();
  support::Process process(VOKAMIR_BINARY, {"--device", kSecondSource, "-platform", "offscreen"},
                           environment_);
  ASSERT_TRUE(process.Started());
  const std::optional<int> status = process.WaitForExit(2s);
  EXPECT_FALSE(status) << "ended with status " << status.value_or(0) << "; standard error:\n"
                       << process.Err();
  EXPECT_THAT(process.Err(), testing::Not(HasSubstr("vokamir:")));
}

}  // namespace
