// The real program on the level's private X display, started and watched from outside as a user
// and a window manager see it: its window found by its caption, its close request, its exit.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "x11_tools.h"

namespace support {

// The window as a grab shows it: its caption and size, and the client area from top to bottom
// (the waveform image, the button panel, the chart and the status bar).
namespace window {
inline const std::string kCaption = "Vokamir";
constexpr int kWidth = 540;
constexpr int kHeight = 517;
constexpr int kImageHeight = 192;
constexpr int kChartTop = 248;
constexpr int kChartBottom = 495;  // first row below the chart
constexpr int kBins = 256;
constexpr int kHzPerBin = 20;

// The spectrum line's colour.
inline bool IsYellow(QRgb pixel) {
  return qRed(pixel) >= 200 && qGreen(pixel) >= 200 && qBlue(pixel) <= 80;
}
}  // namespace window

class ProgramOnDisplay : public testing::Test {
 protected:
  // The private sound server in the environment, the display open with no window of the
  // program on it, and a runtime directory of the test's own.
  void SetUp() override;
  void TearDown() override;

  Display* X() { return display_.get(); }

  // Starts the program on the display with a runtime directory of its own (as a desktop session
  // has), no session bus, the private sound server, and `overrides` on top. Its standard output
  // and error go to `outputPrefix`.stdout and .stderr when a prefix is given.
  void Start(const std::vector<std::string>& arguments = {}, const Environment& overrides = {},
             const std::string& outputPrefix = "");

  // Waits for the program's viewable window; 0, with a failure and its standard error, when it
  // does not come.
  Window WaitForWindow();

  // Sends the window manager's close request and expects the program to end with status 0
  // within `deadline`; the time it took is recorded.
  void CloseAndExpectCleanExit(Window window, Clock::duration deadline = kExitDeadline);

  // Every thread's stack of a running process, for a failure message, when gdb is at hand.
  static std::string Stacks(pid_t pid);

  static constexpr auto kWindowDeadline = std::chrono::seconds(20);
  static constexpr auto kExitDeadline = std::chrono::seconds(3);

  std::string displayName_;
  x11::DisplayPtr display_;
  std::optional<TempDir> runtime_;
  Environment environment_;  // what Start gives the program, before its overrides
  std::unique_ptr<Process> program_;
};

}  // namespace support
