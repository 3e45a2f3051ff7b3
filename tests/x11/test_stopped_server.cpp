// A sound server that is stopped (SIGSTOP: hung) before the program starts, as a session whose
// server hangs at login: the window comes up as soon as with a running server, a tone button does
// not hold it, it closes while the server stays stopped, and once the server runs again it
// captures, and plays the tone stream asked for meanwhile. A press is seen to land: with the
// server running, the button plays; with it stopped, the window handles the press at once.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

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
  const char* name;     // for the test's name
  int x = 0, y = 0;     // 0, 0: no button pressed
  bool stream = false;  // starts the endless tone stream (else: plays a clip, or nothing)
};
constexpr Button kNoButton{"NoButton"};
constexpr Button kMakeSoundOld{"MakeSoundOld", 52, 220};
constexpr Button kMakeSoundNew{"MakeSoundNew", 152, 220, true};

// Generous: the figures that matter are the window's start beside the reference start.
constexpr auto kLaterThanRunning = 1s;  // what a stopped server may add to the start
constexpr auto kLineDeadline = 10s;
constexpr auto kCaptureDeadline = 20s;
constexpr auto kPlayDeadline = 10s;  // from a press, or the server running again, to the stream
// A press that waited on the stopped server would hold the window for the clip player's stall
// limit (2 s past the clip, 2.5 s in all); a window that does not wait handles it, and exits,
// well within this. The tone stream's press first fills its two buffers of 64 Ki frames, CPU
// time that a loaded machine stretches (a close right after it took up to 1.1 s with both cores
// busy and builds beside them, 0.2 s without): it gets half a second more.
constexpr auto kAtOnceAfterPress = 1s;
constexpr auto kAtOnceAfterStreamPress = 1500ms;
constexpr auto kHandledDeadline = 10s;       // a hang, not a target
const std::string kApplication = "Vokamir";  // the program's streams on the server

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
  static Clock::duration AtOnceAfter(const Button& button) {
    return button.stream ? Clock::duration(kAtOnceAfterStreamPress) : kAtOnceAfterPress;
  }

  // How long the window took to handle everything sent to it so far, a press included; nothing
  // when it had not within kHandledDeadline.
  std::optional<Clock::duration> HandledAfter(Window window) {
    const auto since = Clock::now();
    if (!x11::WaitUntilHandled(X(), window, since + kHandledDeadline)) return std::nullopt;
    return Clock::now() - since;
  }

  // Whether a stream of the program plays on the server within kPlayDeadline.
  static bool WaitForPlayback() {
    return support::WaitUntil([] { return sound_server::PlaybackStreams(kApplication) > 0; },
                              kPlayDeadline, 20ms);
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
  const bool pressed = button.x != 0;
  // The reference: the same program with the server running, where the press plays.
  std::optional<Clock::duration> running;
  {
    Window window = 0;
    running = StartTimed(window);
    ASSERT_TRUE(running);
    ASSERT_TRUE(x11::AnswersPing(X(), window))
        << "the window does not list _NET_WM_PING in WM_PROTOCOLS";
    if (pressed) {
      Press(window, button);
      EXPECT_TRUE(WaitForPlayback()) << "the press played nothing with the server running";
    }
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
    ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window, AtOnceAfter(button)));
    EXPECT_EQ(program_->Err().find("stopped working"), std::string::npos) << program_->Err();
  }

  // Started while the server is stopped, it captures once the server runs again, and plays the
  // tone stream asked for meanwhile; a clip asked for meanwhile was refused, and stays so.
  Window window = 0;
  ASSERT_TRUE(StartTimed(window));
  if (pressed) {
    // The start's own work done first: what is timed is the press alone.
    ASSERT_TRUE(HandledAfter(window)) << "the window handles nothing" << Stacks(program_->Pid());
    Press(window, button);
    const std::optional<Clock::duration> handled = HandledAfter(window);
    ASSERT_TRUE(handled) << "the press was not handled within " << kHandledDeadline.count() << " s"
                         << Stacks(program_->Pid());
    std::printf("press handled while the server is stopped: %.0f ms\n", Ms(*handled));
    EXPECT_LT(*handled, AtOnceAfter(button)) << "the press waited on the stopped server";
  }
  ASSERT_NO_FATAL_FAILURE(ContinueServer());
  EXPECT_TRUE(WaitForABlock(window)) << "no block drawn once the server ran; standard error:\n"
                                     << program_->Err();
  if (button.stream) {
    EXPECT_TRUE(WaitForPlayback()) << "the tone stream did not play once the server ran";
  } else {
    EXPECT_EQ(sound_server::PlaybackStreams(kApplication), 0) << "something plays";
  }
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit(window));
}

INSTANTIATE_TEST_SUITE_P(Buttons, StoppedServer,
                         testing::Values(kNoButton, kMakeSoundOld, kMakeSoundNew),
                         [](const testing::TestParamInfo<Button>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
