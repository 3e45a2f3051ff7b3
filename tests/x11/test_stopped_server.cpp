// A sound server that is stopped (SIGSTOP: hung) before the program starts, as a session whose
// server hangs at login: the window comes up as soon as with a running server, a tone button does
// not hold it, it closes while the server stays stopped, and once the server runs again it
// captures.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "program_window.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using support::Clock;
namespace x11 = support::x11;
namespace sound_server = support::sound_server;

constexpr QRgb kTraceGreen = 0xFF008000u;
// The tone buttons' centres in the client area (on the panel below the image).
struct Button {
  const char* name;  // for the test's name
  int x = 0, y = 0;  // 0, 0: no button pressed
};
constexpr Button kNoButton{"NoButton"};
constexpr Button kMakeSoundOld{"MakeSoundOld", 52, 220};
constexpr Button kMakeSoundNew{"MakeSoundNew", 152, 220};

// Generous: the figures that matter are the window's start beside the reference start.
constexpr auto kLaterThanRunning = 1s;  // what a stopped server may add to the start
constexpr auto kLineDeadline = 10s;
constexpr auto kCaptureDeadline = 20s;
// A press that waited on the stopped server would hold the window for the clip player's stall
// limit (2 s past the clip); a window that does not wait exits well within this after it.
constexpr auto kCloseAfterPress = 1s;

void PrintTo(const Button& b, std::ostream* out) {
  *out << b.name;
}

class StoppedServer : public support::ProgramOnDisplay, public testing::WithParamInterface<Button> {
 protected:
  void TearDown() override {
    if (stopped_) sound_server::Signal("CONT");
    ProgramOnDisplay::TearDown();
  }

  void StopServer() {
    ASSERT_TRUE(sound_server::Signal("STOP"));
    stopped_ = true;
  }
  void ContinueServer() {
    ASSERT_TRUE(sound_server::Signal("CONT"));
    stopped_ = false;
  }

  // Starts the program and waits for its window; the time from the start to the window mapped.
  std::optional<Clock::duration> StartTimed(Window& window) {
    const auto start = Clock::now();
    Start();
    window = WaitForWindow();
    if (window == 0) return std::nullopt;
    return Clock::now() - start;
  }

  void Press(Window window, const Button& button) {
    if (button.x != 0) x11::Click(X(), window, button.x, button.y, Button1);
  }

  // Whether a block was drawn: the first one draws the image's top row in the trace's green.
  bool WaitForABlock(Window window) {
    return support::WaitUntil(
        [&] {
          const QImage shot = x11::Grab(X(), window).convertToFormat(QImage::Format_RGB32);
          if (shot.width() != support::window::kWidth) return false;
          const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(0));
          return std::all_of(row, row + shot.width(), [](QRgb p) { return p == kTraceGreen; });
        },
        kCaptureDeadline, 100ms);
  }

  bool stopped_ = false;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

TEST_P(StoppedServer, TheWindowComesAtOnceClosesWhileStoppedAndCapturesOnceTheServerRuns) {
  const Button& button = GetParam();
  // The reference: the same program with the server running.
  std::optional<Clock::duration> running;
  {
    Window window = 0;
    running = StartTimed(window);
    ASSERT_TRUE(running);
    ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window));
  }

  ASSERT_NO_FATAL_FAILURE(StopServer());
  {
    Window window = 0;
    const std::optional<Clock::duration> stopped = StartTimed(window);
    ASSERT_TRUE(stopped);
    std::printf("exec to window: %.0f ms with the server running, %.0f ms with it stopped\n",
                Ms(*running), Ms(*stopped));
    EXPECT_LE(*stopped, *running + kLaterThanRunning);
    // One line says why nothing moves: the server does not answer yet (it never stopped working
    // for this program).
    support::WaitUntil(
        [&] { return program_->Err().find("does not answer yet") != std::string::npos; },
        kLineDeadline, 50ms);
    EXPECT_NE(program_->Err().find("the sound server does not answer yet"), std::string::npos)
        << program_->Err();
    // A close right after the press: the press does not hold the window up.
    Press(window, button);
    ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window, kCloseAfterPress));
    EXPECT_EQ(program_->Err().find("stopped working"), std::string::npos) << program_->Err();
  }

  // Started while the server is stopped, it captures once the server runs again.
  Window window = 0;
  ASSERT_TRUE(StartTimed(window));
  Press(window, button);
  std::this_thread::sleep_for(200ms);  // the click is handled while the server is still stopped
  ASSERT_NO_FATAL_FAILURE(ContinueServer());
  EXPECT_TRUE(WaitForABlock(window)) << "no block drawn once the server ran; standard error:\n"
                                     << program_->Err();
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window));
}

INSTANTIATE_TEST_SUITE_P(Buttons, StoppedServer,
                         testing::Values(kNoButton, kMakeSoundOld, kMakeSoundNew),
                         [](const testing::TestParamInfo<Button>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
