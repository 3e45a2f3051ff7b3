// `vokamir --measure` and `--calibrate` hand their command line over to vokamir-measure, found
// beside the program: the records are that program's, byte for byte, a path that is no UTF-8 is
// opened as given, and a vokamir with no vokamir-measure beside it (nor installed) says so in one
// line, status 1. vokamir-measure on its own: its help carries vokamir's measuring options, and a
// line it does not take is refused with its usage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <math.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless/MeasureLine.h"
#include "process.h"
#include "riff_image.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class MeasureHandover : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Made());
    environment_ = support::Bare(dir_.Path());
    environment_["XDG_CONFIG_HOME"] = dir_.Path();
    environment_["PULSE_SERVER"] = "unix:" + dir_.Path() + "/no-sound-server";
  }

  // A second of a 997 Hz sine at half scale, 48 kHz stereo 16-bit, at `path`.
  static void WriteTone(const std::string& path) {
    std::vector<std::uint8_t> samples;
    for (int n = 0; n < 48000; ++n) {
      const auto value = static_cast<std::int16_t>(16384 * sin(2 * M_PI * 997 * n / 48000.0));
      for (int channel = 0; channel < 2; ++channel) {
        samples.push_back(static_cast<std::uint8_t>(value & 0xff));
        samples.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
      }
    }
    const support::riff::Bytes image = support::riff::WaveImage(48000, 2, 16, samples);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }

  support::TempDir dir_{"vokamir-handover"};
  support::Environment environment_;
};

TEST_F(MeasureHandover, TheRecordsAreTheMeasuringProgramsAndAnyPathIsOpenedAsGiven) {
  const std::string path = dir_.Path() + "/tone \xff\xfe.wav";  // not UTF-8
  WriteTone(path);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--format", "csv", "--spectrum"}}) {
    std::vector<std::string> arguments{"--measure"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(path);
    const support::Result viaVokamir = support::Run(VOKAMIR_BINARY, arguments, environment_);
    const support::Result direct = support::Run(VOKAMIR_MEASURE_BINARY, arguments, environment_);
    EXPECT_EQ(viaVokamir.status, 0) << viaVokamir.err;
    EXPECT_EQ(viaVokamir.err, "");
    EXPECT_EQ(support::Lines(viaVokamir.out).size(), options.empty() ? 2u : 3u) << viaVokamir.out;
    EXPECT_THAT(viaVokamir.out, HasSubstr("tone \xEF\xBF\xBD\xEF\xBF\xBD.wav"));
    EXPECT_EQ(viaVokamir.out, direct.out);
    EXPECT_EQ(direct.status, 0);
  }
}

TEST_F(MeasureHandover, WithoutTheMeasuringProgramItIsOneLineAndStatus1) {
  if (std::filesystem::exists(std::string(VOKAMIR_INSTALL_BINDIR) + "/vokamir-measure"))
    GTEST_SKIP() << "vokamir-measure is installed in " << VOKAMIR_INSTALL_BINDIR;
  const std::string alone = dir_.Path() + "/vokamir";
  std::filesystem::copy_file(VOKAMIR_BINARY, alone);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--measure"}, {"--calibrate", "94"}, {"--measure", "x.wav"}}) {
    const support::Result result = support::Run(alone, arguments, environment_);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(support::Lines(result.err),
                ElementsAre("vokamir: cannot start the measuring program " +
                            std::string(VOKAMIR_INSTALL_BINDIR) +
                            "/vokamir-measure: No such file or directory"));
  }
  // What vokamir refuses it still refuses itself, with its own usage.
  const support::Result refused = support::Run(alone, {"--measure", "--analysis"}, environment_);
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(support::Lines(refused.err),
              ElementsAre("vokamir: '--analysis' opens a window; --measure shows none",
                          testing::StartsWith("vokamir: usage: vokamir [-h]")));
}

TEST_F(MeasureHandover, OnItsOwnItHelpsWithVokamirsMeasuringOptionsAndRefusesWithItsUsage) {
  const support::Result help = support::Run(VOKAMIR_MEASURE_BINARY, {"--help"}, environment_);
  const support::Result vokamirHelp = support::Run(VOKAMIR_BINARY, {"--help"}, environment_);
  EXPECT_EQ(help.status, 0);
  const std::size_t from = vokamirHelp.out.find("Measuring, with --measure:");
  const std::size_t to = vokamirHelp.out.find("\nEnvironment:");
  ASSERT_NE(from, std::string::npos);
  EXPECT_THAT(vokamirHelp.out, HasSubstr("at CPU speed\n\nMeasuring, with --measure:\n"));
  EXPECT_THAT(help.out, HasSubstr(vokamirHelp.out.substr(from, to - from)));
  const support::Result version = support::Run(VOKAMIR_MEASURE_BINARY, {"-v"}, environment_);
  EXPECT_EQ(version.out, std::string("vokamir-measure ") + VOKAMIR_VERSION + "\n");

  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } kRefused[] = {
      {{"--analysis"}, "vokamir: unknown option '--analysis'"},
      {{"--interval"}, "vokamir: missing value after '--interval'"},
      {{"-spectrum=1"}, "vokamir: unexpected value after '-spectrum'"},
      {{"--calibrate", "94", "--spectrum"},
       "vokamir: '--calibrate' only listens and keeps the level; it takes only --device"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.line);
    const support::Result result = support::Run(VOKAMIR_MEASURE_BINARY, c.arguments, environment_);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(support::Lines(result.err),
                ElementsAre(c.line, testing::StartsWith("vokamir: usage: vokamir-measure ")));
  }
  // One-dash words, "=" values and the options' values are read as vokamir reads them.
  const support::Result bad =
      support::Run(VOKAMIR_MEASURE_BINARY, {"-fft=1000", "-interval", "0.5"}, environment_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(support::Lines(bad.err),
              ElementsAre("vokamir: --fft takes a power of two from 1024 to 32768, not '1000'"));
}

// --list-devices pads the names to the longest in characters as the windowed program did (Qt
// counted UTF-16 units): "\u00e9" is one, an emoji two, though they take two and four bytes.
TEST(MeasureDeviceLines, NamesArePaddedInCharactersNotBytes) {
  const std::vector<audio::DeviceInfo> devices = {
      {"\xC3\xA9", "x", false}, {"\xF0\x9F\x98\x80", "y", true}, {"abc", "", false}};
  EXPECT_EQ(headless::DeviceLines(devices),
            "\xC3\xA9    x\n"
            "\xF0\x9F\x98\x80   y (default)\n"
            "abc\n");
}

}  // namespace
