// A sound server that is stopped (SIGSTOP: hung) before the program starts, as a session whose
// server hangs at login: the window comes up as soon as with a running server, a tone button does
// not hold it, it closes while the server stays stopped, and once the server runs again it
// captures.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cli/program.h"
#include "sound_server.h"
#include "x11/x11_tools.h"

namespace {

using namespace std::chrono_literals;
using x11::Clock;

const std::string kCaption = "Vokamir";
constexpr int kImageWidth = 540;  // the waveform image, at the top of the client area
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
constexpr auto kWindowDeadline = 20s;
constexpr auto kLaterThanRunning = 1s;  // what a stopped server may add to the start
constexpr auto kLineDeadline = 10s;
constexpr auto kCaptureDeadline = 20s;
constexpr auto kExitDeadline = 3s;

void PrintTo(const Button& b, std::ostream* out) {
  *out << b.name;
}

class StoppedServer : public testing::TestWithParam<Button> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UsePrivateSoundServer());
    const std::string displayName = x11::ReadDisplayName(X11_DISPLAY_FILE);
    ASSERT_FALSE(displayName.empty()) << "no display in " << X11_DISPLAY_FILE;
    display_ = x11::Open(displayName);
    ASSERT_TRUE(display_) << "cannot open the display " << displayName;
    const auto gone = Clock::now() + kExitDeadline;  // an earlier test's window goes
    while (x11::FindViewableWindow(X(), kCaption) != 0 && Clock::now() < gone) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(x11::FindViewableWindow(X(), kCaption), 0u) << "a window is already there";

    char runtime[] = "/tmp/vokamir-stopped-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    runtimeDir_ = runtime;
    environment_ = program::Bare(runtimeDir_);
    environment_["DISPLAY"] = displayName;
    const std::string server = PrivateSoundServerDir();
    environment_["PULSE_SERVER"] = "unix:" + server + "/native";
    environment_["PULSE_RUNTIME_PATH"] = server;
    environment_["PULSE_CLIENTCONFIG"] = server + "/client.conf";
  }

  void TearDown() override {
    if (stopped_) sound_server::Signal("CONT");
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  }

  Display* X() { return display_.get(); }

  void StopServer() {
    ASSERT_TRUE(sound_server::Signal("STOP"));
    stopped_ = true;
  }
  void ContinueServer() {
    ASSERT_TRUE(sound_server::Signal("CONT"));
    stopped_ = false;
  }

  // Starts the program and waits for its window; the time from the start to the window mapped.
  std::optional<Clock::duration> Start(std::optional<program::Process>& process, Window& window) {
    const auto start = Clock::now();
    process.emplace(VOKAMIR_BINARY, std::vector<std::string>{}, environment_);
    window = x11::WaitForWindow(X(), kCaption, start + kWindowDeadline);
    if (window == 0) {
      ADD_FAILURE() << "no window within " << kWindowDeadline.count() << " s; standard error:\n"
                    << process->Err();
      return std::nullopt;
    }
    return Clock::now() - start;
  }

  // Asks the window to close as a window manager would; the program ends with status 0.
  void Close(program::Process& process, Window window) {
    x11::RequestClose(X(), window);
    const std::optional<int> status = process.WaitForExit(kExitDeadline);
    ASSERT_TRUE(status) << "still running " << kExitDeadline.count()
                        << " s after the close request; standard error:\n"
                        << process.Err();
    EXPECT_EQ(*status, 0) << process.Err();
  }

  void Press(Window window, const Button& button) {
    if (button.x != 0) x11::Click(X(), window, button.x, button.y, Button1);
  }

  // Whether a block was drawn: the first one draws the image's top row in the trace's green.
  bool WaitForABlock(Window window) {
    const auto deadline = Clock::now() + kCaptureDeadline;
    do {
      const QImage shot = x11::Grab(X(), window).convertToFormat(QImage::Format_RGB32);
      if (shot.width() == kImageWidth) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(0));
        if (std::all_of(row, row + kImageWidth, [](QRgb p) { return p == kTraceGreen; })) {
          return true;
        }
      }
      std::this_thread::sleep_for(100ms);
    } while (Clock::now() < deadline);
    return false;
  }

  x11::DisplayPtr display_;
  std::string runtimeDir_;
  program::Environment environment_;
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
    std::optional<program::Process> process;
    Window window = 0;
    running = Start(process, window);
    ASSERT_TRUE(running);
    ASSERT_NO_FATAL_FAILURE(Close(*process, window));
  }

  ASSERT_NO_FATAL_FAILURE(StopServer());
  {
    std::optional<program::Process> process;
    Window window = 0;
    const std::optional<Clock::duration> stopped = Start(process, window);
    ASSERT_TRUE(stopped);
    std::printf("exec to window: %.0f ms with the server running, %.0f ms with it stopped\n",
                Ms(*running), Ms(*stopped));
    EXPECT_LE(*stopped, *running + kLaterThanRunning);
    Press(window, button);
    // One line says why nothing moves: the server does not answer yet (it never stopped working
    // for this program).
    const auto deadline = Clock::now() + kLineDeadline;
    while (process->Err().find("does not answer yet") == std::string::npos &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(process->Err().find("the sound server does not answer yet"), std::string::npos)
        << process->Err();
    EXPECT_EQ(process->Err().find("stopped working"), std::string::npos) << process->Err();
    ASSERT_NO_FATAL_FAILURE(Close(*process, window));
  }

  // Started while the server is stopped, it captures once the server runs again.
  std::optional<program::Process> process;
  Window window = 0;
  ASSERT_TRUE(Start(process, window));
  Press(window, button);
  std::this_thread::sleep_for(200ms);  // the click is handled while the server is still stopped
  ASSERT_NO_FATAL_FAILURE(ContinueServer());
  EXPECT_TRUE(WaitForABlock(window)) << "no block drawn once the server ran; standard error:\n"
                                     << process->Err();
  ASSERT_NO_FATAL_FAILURE(Close(*process, window));
}

INSTANTIATE_TEST_SUITE_P(Buttons, StoppedServer,
                         testing::Values(kNoButton, kMakeSoundOld, kMakeSoundNew),
                         [](const testing::TestParamInfo<Button>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
