// What real desktops do to a sound program, done to the private server while the window captures
// and the two-tone stream plays: the server killed (and brought back, or not), the server
// stopped, and both cores busy. What is checked is what a person would notice: a crash, a hang,
// sound that does not come back, a close that takes more than a second, a gap in the tone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "event_loop.h"
#include "form/UnitMain.h"
#include "machine_stops.h"
#include "process.h"
#include "sound_server.h"
#include "tone_analysis.h"
#include "window_under_fault.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
using support::RunFor;
using support::RunUntil;
namespace sound_server = support::sound_server;
using fault::HearsTheStream;

class DeviceFaultTest : public fault::WindowUnderFault {};

struct KillCase {
  const char* signal;
  bool restart;
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.signal << (c.restart ? "_restarted" : "_gone");
}

class ServerKilled : public DeviceFaultTest, public testing::WithParamInterface<KillCase> {};

// Ten times over: the server dies under capture and stream. Brought back on the same socket,
// both directions come back; left dead, the window still closes at once.
TEST_P(ServerKilled, NoCrashNoHangAndBothDirectionsBackOrACleanClose) {
  const KillCase& c = GetParam();
  constexpr int kRounds = 10;
  if (c.restart) {
    ASSERT_NO_FATAL_FAILURE(StartCaptureAndStream());
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    if (!c.restart) {
      ASSERT_NO_FATAL_FAILURE(StartCaptureAndStream());
    }
    ASSERT_TRUE(sound_server::Signal(c.signal));
    RunFor(300ms);  // the loss reaches the window and the stream
    if (c.restart) {
      ASSERT_TRUE(sound_server::Start());
      ASSERT_NO_FATAL_FAILURE(ExpectBothDirectionsBack());
    } else {
      ExpectCloseWithinASecond();
      ASSERT_TRUE(sound_server::Start());
    }
  }
  if (c.restart) ExpectCloseWithinASecond();
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerKilled,
                         testing::Values(KillCase{"KILL", true}, KillCase{"TERM", true},
                                         KillCase{"KILL", false}, KillCase{"TERM", false}));

// A server that hangs (stopped) must not hold the window's close; once it runs again, a new
// window captures as before.
TEST_F(DeviceFaultTest, AStoppedServerDoesNotHoldTheCloseAndANewStartWorksAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartCaptureAndStream());
  ASSERT_TRUE(sound_server::Signal("STOP"));
  RunFor(500ms);
  ExpectCloseWithinASecond();
  ASSERT_TRUE(sound_server::Signal("CONT"));
  blocks_.count = 0;
  ASSERT_NO_FATAL_FAILURE(StartCaptureAndStream());
  ExpectCloseWithinASecond();
}

// A server that is stopped before the program starts: the start does not hang (no fallback to
// ALSA, whose PulseAudio plugin would wait for the server forever), the device list says no in
// time, and once the server runs again the window captures.
TEST_F(DeviceFaultTest, AServerStoppedBeforeTheStartHoldsNothingAndIsUsedOnceItRuns) {
  ASSERT_TRUE(sound_server::Signal("STOP"));
  audio::SetBackend(nullptr);  // chosen afresh, as at a program's start
  const auto start = Clock::now();
  std::vector<audio::DeviceInfo> devices;
  std::string error;
  EXPECT_FALSE(audio::ListCaptureDevices(devices, error));
  EXPECT_FALSE(error.empty());
  form_ = std::make_unique<TForm1>();
  form_->installEventFilter(&blocks_);
  EXPECT_LT(Clock::now() - start, 10s) << "the start waited on the stopped server";
  EXPECT_EQ(audio::CurrentBackend()->Name(), "PulseAudio");
  ASSERT_TRUE(sound_server::Signal("CONT"));
  EXPECT_TRUE(RunUntil([&] { return blocks_.count >= 3; }, 20s)) << "no block once it ran";
  ExpectCloseWithinASecond();
}

// Busy loops, two per core, as separate processes, for as long as this object lives.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        std::atomic<unsigned long> spin{0};
        for (;;) spin.fetch_add(1, std::memory_order_relaxed);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  std::size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The longest run of samples closer to zero than `level`: its start and length.
std::pair<std::size_t, std::size_t> LongestQuietRunAt(const std::vector<double>& samples,
                                                      double level) {
  std::pair<std::size_t, std::size_t> longest{0, 0};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= samples.size(); ++i) {
    if (i < samples.size() && std::abs(samples[i]) < level) continue;
    if (i - start > longest.second) longest = {start, i - start};
    start = i + 1;
  }
  return longest;
}

// Two busy loops per core, as a compile would: the stream plays on without a gap or a seam (the
// server runs with real-time priority, as desktop servers do), and the window keeps getting its
// blocks.
TEST_F(DeviceFaultTest, BothCoresBusyLeaveTheStreamWithoutAGapAndBlocksComing) {
  constexpr double kRate = 20000;
  ASSERT_NO_FATAL_FAILURE(StartCaptureAndStream());
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  BusyCores busy(static_cast<int>(2 * cores));
  ASSERT_EQ(busy.Count(), 2 * cores);

  // What a person hears: the monitor recorded by another client of the server, as raw 16-bit
  // stereo at the stream's rate, while the window goes on handling its blocks. The recorder asks
  // the latency the window's capture asks, no lower: a 20 ms recorder drove PipeWire's graph at
  // 21 ms cycles, and under this load pipewire-pulse now and then missed one with the stream's
  // data in its buffer (its log showed no underrun), a cycle of silence the program had no part in.
  const support::TempDir dir("vokamir-busy");
  std::optional<support::MachineStops> stops(std::in_place);
  ASSERT_TRUE(dir.Made());
  const std::string file = dir.Path() + "/monitor.raw";
  const std::string command =
      "timeout 20 parec --raw --format=s16le --channels=2 --rate=20000 "
      "--latency-msec=50 > " +
      file + " 2>/dev/null";
  std::atomic<bool> recorded{false};
  std::thread recording([&] {
    std::system(command.c_str());
    recorded = true;
  });
  const int before = blocks_.count;
  RunUntil([&] { return recorded.load(); }, 60s);
  recording.join();
  const auto stopped = stops->Longest();
  stops.reset();
  EXPECT_GE(blocks_.count - before, 100) << "the window got few blocks while the cores were busy";
  DFT->Magnitudes[25] = DFT->Magnitudes[75] = 0;
  EXPECT_TRUE(RunUntil(HearsTheStream, 20s)) << "the stream stopped under load";

  std::ifstream in(file, std::ios::binary);
  const std::vector<char> raw((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  const std::size_t frames = raw.size() / 4;
  ASSERT_GE(frames, static_cast<std::size_t>(15 * kRate)) << "the monitor recording is short";
  for (unsigned channel : {0u, 1u}) {
    SCOPED_TRACE(channel == 0 ? "left, 500 Hz" : "right, 1500 Hz");
    std::vector<double> samples = support::SampleValues(
        {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}, 2, 16, channel);
    // The first and last 50 ms are the recorder's own start and end.
    samples = std::vector<double>(samples.begin() + 1000, samples.end() - 1000);
    // 5 ms at 20000 Hz: 100 samples. The tones are 500 and 1000 in amplitude, so a quiet run
    // that long is a gap in the stream, unless the machine itself stopped that long: then the
    // gap is allowed up to the stop, and the tone is checked for seams on either side of it.
    constexpr std::size_t kLongestQuiet = 100;
    const auto stoppedSamples =
        static_cast<std::size_t>(std::chrono::duration<double>(stopped).count() * kRate);
    const auto [quietStart, quiet] = LongestQuietRunAt(samples, 40);
    EXPECT_LE(quiet, std::max(kLongestQuiet, stoppedSamples))
        << "a gap in the stream (the machine stopped for at most "
        << std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count() << " ms)";
    const double hz = channel == 0 ? 500 : 1500;
    const double amplitude = channel == 0 ? 500 : 1000;
    const double bendLimit = amplitude * std::pow(2 * M_PI * hz / kRate, 2) * 1.5 + 30;
    std::vector<std::span<const double>> pieces{samples};
    if (quiet > kLongestQuiet && quiet <= stoppedSamples) {
      constexpr std::size_t kEdge = 4;  // the gap's own edges
      const std::span<const double> all(samples);
      pieces = {all.first(quietStart > kEdge ? quietStart - kEdge : 0),
                all.subspan(std::min(samples.size(), quietStart + quiet + kEdge))};
    }
    for (std::span<const double> piece : pieces) {
      EXPECT_LT(support::LargestBend(piece), bendLimit) << "a seam in the stream";
    }
  }
}

}  // namespace
