// `vokamir --measure` without a sound server that plays anything: a bad option value is one line
// naming the option and what it takes (status 2, nothing measured); no sound system is one line
// (status 1); a server that takes the connection but never answers keeps it waiting, and SIGINT
// or SIGTERM still end it at once with status 0 and nothing on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "process.h"

namespace {

using namespace std::chrono_literals;
using testing::StartsWith;

class MeasureProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.Made());
    environment_ = support::Bare(runtime_.Path());
    environment_["PULSE_SERVER"] = "unix:" + runtime_.Path() + "/no-sound-server";
  }

  support::TempDir runtime_{"vokamir-measure-cli"};
  support::Environment environment_;
};

struct BadValue {
  const char* name;
  std::vector<std::string> arguments;  // after --measure
  std::string line;                    // the one line on standard error
};

void PrintTo(const BadValue& c, std::ostream* out) {
  *out << c.name;
}

class BadValues : public MeasureProgram, public testing::WithParamInterface<BadValue> {};

// Refused before any sound system is looked at: the line is the same with or without one.
TEST_P(BadValues, OneLineNamingTheOptionAndWhatItTakesStatus2) {
  const BadValue& c = GetParam();
  std::vector<std::string> arguments{"--measure"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const support::Result result = support::Run(VOKAMIR_BINARY, arguments, environment_);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(support::Lines(result.err), testing::ElementsAre(c.line)) << result.err;
}

const std::string kLongValue(100'000, '9');  // 9e99999: not a finite number

// clang-format off
INSTANTIATE_TEST_SUITE_P(Measure, BadValues, testing::Values(
  BadValue{"IntervalTooShort", {"--interval", "0.01"},
           "vokamir: --interval takes a number of seconds from 0.05 to 31536000 (a year), not '0.01'"},
  BadValue{"IntervalJustTooShort", {"--interval", "0.0499"},
           "vokamir: --interval takes a number of seconds from 0.05 to 31536000 (a year), not '0.0499'"},
  BadValue{"IntervalJustOverAYear", {"--interval", "31536000.5"},
           "vokamir: --interval takes a number of seconds from 0.05 to 31536000 (a year), not '31536000.5'"},
  // A count of samples past 64 bits, once: the program spun and took no signal.
  BadValue{"IntervalHuge", {"--interval", "1e15"},
           "vokamir: --interval takes a number of seconds from 0.05 to 31536000 (a year), not '1e15'"},
  BadValue{"IntervalNotANumber", {"--interval=1s"},
           "vokamir: --interval takes a number of seconds from 0.05 to 31536000 (a year), not '1s'"},
  BadValue{"IntervalNaN", {"--interval", "nan"},
           "vokamir: --interval takes a number of seconds from 0.05 to 31536000 (a year), not 'nan'"},
  BadValue{"DurationZero", {"--duration", "0"},
           "vokamir: --duration takes a number of seconds above 0, at most 31536000 (a year), not '0'"},
  BadValue{"DurationInfinite", {"--duration", "inf"},
           "vokamir: --duration takes a number of seconds above 0, at most 31536000 (a year), not 'inf'"},
  BadValue{"DurationHuge", {"--duration", "1e300"},
           "vokamir: --duration takes a number of seconds above 0, at most 31536000 (a year), not '1e300'"},
  BadValue{"FormatXml", {"--format", "xml"}, "vokamir: --format takes json or csv, not 'xml'"},
  BadValue{"FftNotAPowerOfTwo", {"--fft", "1000"},
           "vokamir: --fft takes a power of two from 1024 to 32768, not '1000'"},
  BadValue{"FftTooSmall", {"--fft", "512"},
           "vokamir: --fft takes a power of two from 1024 to 32768, not '512'"},
  BadValue{"FftTooLarge", {"--fft", "65536"},
           "vokamir: --fft takes a power of two from 1024 to 32768, not '65536'"},
  BadValue{"WindowHamming", {"--window", "hamming"},
           "vokamir: --window takes hann, flattop or blackman-harris, not 'hamming'"},
  BadValue{"A4TooLow", {"--a4", "220"},
           "vokamir: --a4 takes a frequency from 400 to 480 Hz, not '220'"},
  BadValue{"A4JustTooLow", {"--a4", "399.99"},
           "vokamir: --a4 takes a frequency from 400 to 480 Hz, not '399.99'"},
  BadValue{"A4JustTooHigh", {"--a4", "480.01"},
           "vokamir: --a4 takes a frequency from 400 to 480 Hz, not '480.01'"},
  BadValue{"A4Empty", {"--a4="}, "vokamir: --a4 takes a frequency from 400 to 480 Hz, not ''"},
  // An echoed value is cut at 120 bytes, the last three "…", and its quote kept.
  BadValue{"IntervalOf100000Digits", {"--interval", kLongValue},
           ("vokamir: --interval takes a number of seconds from 0.05 to 31536000 (a year), not '" +
            std::string(117, '9') + "\xE2\x80\xA6'")},
  BadValue{"WindowWithAnEscape", {"--window", "hann\x1b[2J"},
           "vokamir: --window takes hann, flattop or blackman-harris, not 'hann\\x1b[2J'"}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The bounds themselves are taken: with no sound system to measure, each run gets as far as the
// sound input (status 1, one line), where a refused value would have ended it with status 2.
TEST_F(MeasureProgram, TheBoundsOfEachOptionAreTaken) {
  const std::vector<std::vector<std::string>> bounds = {
      {"--fft", "1024"},
      {"--fft", "32768"},
      {"--interval", "0.05"},
      {"--interval", "31536000"},
      {"--duration", "31536000"},
      {"--a4", "400"},
      {"--a4", "480"},
  };
  for (const std::vector<std::string>& bound : bounds) {
    SCOPED_TRACE(bound[0] + " " + bound[1]);
    std::vector<std::string> arguments{"--measure"};
    arguments.insert(arguments.end(), bound.begin(), bound.end());
    const support::Result result = support::Run(VOKAMIR_BINARY, arguments, environment_);
    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::string> lines = support::Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_THAT(lines[0], StartsWith("vokamir: cannot measure the sound input: "));
  }
}

// Its options mean nothing without it, and a missing value is a wrong command line: the line
// and the usage.
TEST_F(MeasureProgram, ItsOptionsWithoutItOrWithoutAValueAreRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--interval", "1"}, "vokamir: '--interval' is an option of --measure"},
      {{"--spectrum"}, "vokamir: '--spectrum' is an option of --measure"},
      {{"--measure", "--fft"}, "vokamir: missing value after '--fft'"},
  };
  for (const Case& c : cases) {
    const support::Result result = support::Run(VOKAMIR_BINARY, c.arguments, environment_);
    EXPECT_EQ(result.status, 2) << result.err;
    const std::vector<std::string> lines = support::Lines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(lines[0], c.line);
    EXPECT_THAT(lines[1], StartsWith("vokamir: usage: vokamir "));
  }
}

TEST_F(MeasureProgram, NoSoundSystemIsOneLineAndStatus1) {
  for (const char* format : {"json", "csv"}) {
    const support::Result result =
        support::Run(VOKAMIR_BINARY, {"--measure", "--format", format}, environment_);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = support::Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_THAT(lines[0], StartsWith("vokamir: cannot measure the sound input: "));
  }
}

// A socket that takes connections and never says a word: a sound server that hangs.
class SilentServer {
 public:
  explicit SilentServer(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 8) == 0;
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  bool Listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// Waiting for a server that does not answer is no reason to miss a signal.
TEST_F(MeasureProgram, SigintAndSigtermEndItAtOnceWhileNoAudioComes) {
  const std::string socket = runtime_.Path() + "/silent";
  SilentServer server(socket);
  ASSERT_TRUE(server.Listening());
  environment_["PULSE_SERVER"] = "unix:" + socket;
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    support::Process process(VOKAMIR_BINARY, {"--measure", "--format", "csv"}, environment_);
    ASSERT_TRUE(process.Started());
    // Let it reach its loop (it has written the CSV header by then).
    ASSERT_TRUE(support::WaitUntil([&] { return !process.Out().empty(); }, 10s)) << process.Err();
    ASSERT_EQ(kill(process.Pid(), sig), 0);
    const std::optional<int> status = process.WaitForExit(2s);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_EQ(*status, 0) << process.Err();
    EXPECT_EQ(support::Lines(process.Out()).size(), 1u) << process.Out();  // the header alone
  }
}

// The CSV header names the columns literally, in their order: the spectrum's two after the rest
// with --spectrum, none without (written before any audio, so the silent server is enough).
TEST_F(MeasureProgram, TheCsvHeaderNamesEveryColumnInOrder) {
  const std::string socket = runtime_.Path() + "/silent";
  SilentServer server(socket);
  ASSERT_TRUE(server.Listening());
  environment_["PULSE_SERVER"] = "unix:" + socket;
  const std::string fields =
      "time_s,rate_hz,fft_size,window,channel,rms_dbfs,peak_dbfs,clipped_samples,dc_percent,"
      "f0_hz,f0_dbfs,note,cents,thd_percent,thd_db,thd_harmonics,thdn_db,sinad_db,snr_db,hum_hz,"
      "level_unit,laeq_db,lceq_db,lzeq_db,laf_db,las_db,lcf_db,lzf_db,lafmax_db,lafmin_db,"
      "lasmax_db,lcpeak_db,laeq_total_db,leq_seconds,lufs_m,lufs_s,lufs_m_max,lufs_s_max,lufs_i,"
      "lra_lu,true_peak_dbtp";
  struct Case {
    std::vector<std::string> arguments;
    std::string header;
  };
  const Case cases[] = {
      {{"--measure", "--format", "csv"}, fields + "\n"},
      {{"--measure", "--format", "csv", "--spectrum"}, fields + ",bin_hz,spectrum_dbfs\n"},
      {{"--measure", "--format", "csv", "--bands", "3", "--spectrum"},
       fields + ",bands_hz,bands_nominal,bands_db,bin_hz,spectrum_dbfs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    support::Process process(VOKAMIR_BINARY, c.arguments, environment_);
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(support::WaitUntil([&] { return !process.Out().empty(); }, 10s)) << process.Err();
    ASSERT_EQ(kill(process.Pid(), SIGTERM), 0);
    EXPECT_EQ(process.WaitForExit(10s), 0) << process.Err();
    EXPECT_EQ(process.Out(), c.header);
  }
}

// Standard output that takes nothing (a full disk): one line with the reason, status 1, at the
// first write (the CSV header, before any audio).
TEST_F(MeasureProgram, AFullDiskIsOneLineWithTheReasonAndStatus1) {
  const std::string socket = runtime_.Path() + "/silent";
  SilentServer server(socket);
  ASSERT_TRUE(server.Listening());
  environment_["PULSE_SERVER"] = "unix:" + socket;
  const support::Result result = support::Run(
      "/bin/bash", {"-c", "exec \"$0\" --measure --format csv > /dev/full", VOKAMIR_BINARY},
      environment_);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_THAT(support::Lines(result.err),
              testing::ElementsAre("vokamir: cannot write the records: No space left on device"));
}

// Started with standard input and output closed: nothing of the program's own may take their
// places, or the records would go into it. Standard output is then closed as a closed pipe is:
// the first write (the CSV header) ends the run, status 0, nothing said.
TEST_F(MeasureProgram, ClosedStandardStreamsEndItAtTheFirstWriteAsAClosedPipe) {
  const std::string socket = runtime_.Path() + "/silent";
  SilentServer server(socket);
  ASSERT_TRUE(server.Listening());
  environment_["PULSE_SERVER"] = "unix:" + socket;
  const support::Result result = support::Run(
      "/bin/bash",
      {"-c", "exec \"$0\" --measure --format csv --duration 1 <&- >&-", VOKAMIR_BINARY},
      environment_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

}  // namespace
