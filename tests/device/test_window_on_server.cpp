// The window on the default backend against the private sound server: live blocks, a spectrum
// that follows a tone, and the two tone buttons heard on the null sink's monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "event_loop.h"
#include "form/UnitMain.h"
#include "machine_stops.h"
#include "sound_server.h"
#include "tone_analysis.h"
#include "wave_recorder.h"

namespace {

using namespace std::chrono_literals;
using support::BlockCounter;
using support::Clock;
using support::RunFor;
using support::RunUntil;
namespace sound_server = support::sound_server;

class DeviceWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sound_server::Use());
    audio::SetBackend(nullptr);  // the default: the native backend
    form_ = std::make_unique<TForm1>();
  }
  void TearDown() override {
    form_.reset();
    CloseAllWaveDevices();
  }
  std::unique_ptr<TForm1> form_;
};

// With one capture buffer, audio that arrives while the window handles a block is dropped, so a
// slow handler gets fewer blocks. ThreadSanitizer makes the handler several times slower, and
// on a busy machine that alone took the rate to 11.4 a second.
#if defined(__SANITIZE_THREAD__)
constexpr double kFewestBlocksPerSecond = 8.0;
#else
constexpr double kFewestBlocksPerSecond = 12.0;
#endif

int StrongestBin() {
  return static_cast<int>(std::max_element(DFT->Magnitudes, DFT->Magnitudes + 256) -
                          DFT->Magnitudes);
}

TEST_F(DeviceWindowTest, BlocksArriveAboutEveryFiftyMillisecondsAndTheSpectrumFollowsATone) {
  BlockCounter counter;
  form_->installEventFilter(&counter);
  ASSERT_TRUE(RunUntil([&] { return counter.count >= 2; }, 15s)) << "no block arrived";

  const int before = counter.count;
  const auto start = Clock::now();
  RunFor(2s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double perSecond = (counter.count - before) / seconds;
  // 50 ms of sound each, with a short gap between hand-back and re-queue.
  EXPECT_GE(perSecond, kFewestBlocksPerSecond);
  EXPECT_LE(perSecond, 21.0);
  EXPECT_THAT(form_->PanelText(0).toStdString(), testing::StartsWith("Period: "));

  sound_server::Tone tone(1000);
  ASSERT_TRUE(tone.Playing());
  EXPECT_TRUE(RunUntil([] { return StrongestBin() == 50 && DFT->Magnitudes[50] > 20; }, 5s))
      << "strongest bin " << StrongestBin();
  EXPECT_EQ(form_->Series1->PointAt(50).y, DFT->Magnitudes[50]);
}

// The sound server goes away under the running window and comes back: while it is gone the
// window gets no blocks (and burns no time on a dead device); once it is back, blocks flow again.
TEST_F(DeviceWindowTest, CaptureWaitsOutTheSoundServerGoingAwayAndResumesWhenItReturns) {
  BlockCounter counter;
  form_->installEventFilter(&counter);
  ASSERT_TRUE(RunUntil([&] { return counter.count >= 3; }, 15s)) << "no block arrived";

  ASSERT_TRUE(sound_server::Stop());
  RunFor(500ms);  // the loss reaches the window
  const int whileGone = counter.count;
  RunFor(1500ms);
  EXPECT_LE(counter.count - whileGone, 1) << "blocks kept coming from a device that is gone";

  ASSERT_TRUE(sound_server::Start());
  const int back = counter.count;
  EXPECT_TRUE(RunUntil([&] { return counter.count >= back + 5; }, 15s))
      << "capture did not come back with the server";
}

// Where the recorded sound starts: the first 10 ms window louder than `level`.
std::size_t SoundStart(const std::vector<double>& samples, std::size_t window, double level) {
  const auto rms = support::WindowRms(samples, window);
  const auto it = std::find_if(rms.begin(), rms.end(), [&](double r) { return r > level; });
  return static_cast<std::size_t>(it - rms.begin()) * window;
}

TEST_F(DeviceWindowTest, TheStreamPlaysFiveHundredHertzLeftAndFifteenHundredRightWithoutASeam) {
  constexpr double kRate = 20000;
  auto recorder = support::WaveInRecorder::ForSeconds({20000, 2, 16}, 6.0);
  ASSERT_EQ(recorder.Open(), MM_OK);
  std::optional<support::MachineStops> stops(std::in_place);
  form_->Button1->click();
  ASSERT_TRUE(recorder.RecordAll(30s));
  const auto stopped = stops->Longest();
  stops.reset();
  const auto left = recorder.Channel(0), right = recorder.Channel(1);

  const std::size_t start = SoundStart(left, 200, 100);
  // One buffer of the stream lasts 65536 / 20000 = 3.28 s: the recording must reach past it.
  ASSERT_LT(start + 3.6 * kRate, left.size()) << "the stream started too late to hear a seam";
  const std::size_t from = start + 2000;  // past the start
  const std::size_t to = left.size() - 200;
  const std::span<const double> l(left.data() + from, to - from);
  const std::span<const double> r(right.data() + from, to - from);

  EXPECT_NEAR(support::DominantHz(l.first(20000), kRate, 100, 3000, 0.5), 500, 2);
  EXPECT_NEAR(support::DominantHz(r.first(20000), kRate, 100, 3000, 0.5), 1500, 2);
  EXPECT_NEAR(support::DominantHz(l.last(8000), kRate, 400, 600, 0.25), 500, 2);

  // No gap: every 10 ms keeps the tone's level, but where the machine itself stopped running a
  // core (a virtual machine's host does now and then under load): the server neither played nor
  // recorded meanwhile, so a quiet stretch up to that stop, and the window on either side of it,
  // is the machine's, not the stream's.
  constexpr std::size_t kWindow = 200;
  const std::size_t stoppedWindows =
      stopped.count() > 0 ? static_cast<std::size_t>(
                                std::chrono::duration<double>(stopped).count() * kRate / kWindow) +
                                2
                          : 0;
  std::size_t quietRun = 0, longestQuietRun = 0;
  for (double rms : support::WindowRms(l, kWindow)) {
    quietRun = rms > 250 ? 0 : quietRun + 1;
    longestQuietRun = std::max(longestQuietRun, quietRun);
  }
  EXPECT_LE(longestQuietRun, stoppedWindows)
      << "a gap in the stream: " << longestQuietRun * kWindow / kRate * 1000
      << " ms quiet, the machine stopped for at most " << stopped.count() / 1000.0 << " ms";

  // No jump where the first buffer ends and the refilled one begins: a 500 Hz sine of amplitude
  // 500 bends by at most 500 * (2 pi 500 / 20000)^2 = 12 from one sample to the next. (Looked
  // for around that point only, so a rare scheduling hiccup of the recording itself elsewhere
  // does not count against the stream.)
  const std::size_t boundary = start + 65536;  // recorded at the stream's own rate
  const std::span<const double> seam(left.data() + boundary - 5000, 10000);
  std::size_t at = 0;
  const double bend = support::LargestBend(seam, &at);
  EXPECT_LT(bend, 60) << "a seam in the stream, " << (static_cast<double>(at) - 5000) / kRate
                      << " s from the buffer boundary";
}

TEST_F(DeviceWindowTest, TheClipPlaysHalfASecondOfA239HertzTone) {
  constexpr double kRate = 20000;
  auto recorder = support::WaveInRecorder::ForSeconds({20000, 1, 16}, 2.0);
  ASSERT_EQ(recorder.Open(), MM_OK);
  // Capture is under way before the clip starts.
  ASSERT_TRUE(recorder.WaitForFilled(1, 15s)) << "capture did not start";
  form_->Button2->click();
  ASSERT_TRUE(recorder.RecordAll(30s));
  const auto samples = recorder.Channel(0);

  const auto rms = support::WindowRms(samples, 200);
  const auto loud = [](double r) { return r > 1000; };
  const auto first = std::find_if(rms.begin(), rms.end(), loud);
  const auto last = std::find_if(rms.rbegin(), rms.rend(), loud).base();
  ASSERT_NE(first, rms.end()) << "the clip was not heard";
  const double seconds = static_cast<double>(last - first) * 0.01;
  EXPECT_NEAR(seconds, 0.5, 0.06);

  const std::size_t from = static_cast<std::size_t>(first - rms.begin()) * 200 + 400;
  const std::span<const double> tone(samples.data() + from, 8000);
  EXPECT_NEAR(support::DominantHz(tone, kRate, 100, 1000, 0.25), 1500 / (2 * M_PI), 2);
}

}  // namespace
