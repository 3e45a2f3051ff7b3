/*
 * Takes the real program through a test from outside. SetUp checks for the sound server, opens the
 * test's own connection to the display and prepares a base environment; Start launches the program
 * with it. WaitForWindow then yields the window that CloseAndExpectCleanExit asks to close, timing
 * the exit. Windows are found by caption alone, so SetUp insists that none with that caption is
 * left over.
 */
#include "program_window.h"

#include <cstdio>
#include <cstdlib>

#include "sound_server.h"

namespace support {

void ProgramOnDisplay::SetUp() {
  // A fatal assertion returns only from the function it stands in, so without this wrapper SetUp
  // would carry on after Use had failed.
  ASSERT_NO_FATAL_FAILURE(sound_server::Use());
  displayName_ = x11::TestDisplayName();
  ASSERT_FALSE(displayName_.empty())
      << "no display named by " << x11::TestDisplaySource() << ": did the xvfb fixture start?";
  display_ = x11::Open(displayName_);
  ASSERT_TRUE(display_) << "cannot open the display " << displayName_;
  // The window of a program ended by an earlier test goes once the server has seen it go.
  const bool gone = WaitUntil([&] { return x11::FindViewableWindow(X(), window::kCaption) == 0; },
                              kExitDeadline, std::chrono::milliseconds(50));
  ASSERT_TRUE(gone) << "a window named " << window::kCaption << " is already on " << displayName_;
  runtime_.emplace("vokamir-x11");
  ASSERT_TRUE(runtime_->Made());
  // Bare drops DISPLAY and the PULSE_ variables inherited from the caller, so the test's own
  // values are added after it.
  environment_ = Bare(runtime_->Path());
  environment_["DISPLAY"] = displayName_;
  for (const auto& [key, value] : sound_server::ClientEnvironment()) environment_[key] = value;
}

void ProgramOnDisplay::TearDown() {
  // Destroying the Process kills a program that the test left running, while its runtime directory
  // still exists.
  program_.reset();
}

void ProgramOnDisplay::Start(const std::vector<std::string>& arguments,
                             const Environment& overrides, const std::string& outputPrefix) {
  Environment environment = environment_;
  for (const auto& [key, value] : overrides) environment[key] = value;
  program_ = std::make_unique<Process>(VOKAMIR_BINARY, arguments, environment, outputPrefix);
  ASSERT_TRUE(program_->Started());
}

Window ProgramOnDisplay::WaitForWindow() {
  const Window window = x11::WaitForWindow(X(), window::kCaption, Clock::now() + kWindowDeadline);
  if (window == 0) {
    ADD_FAILURE() << "no viewable window named " << window::kCaption << " within "
                  << kWindowDeadline.count() << " s; its standard error:\n"
                  << (program_ ? program_->Err() : std::string());
  }
  return window;
}

void ProgramOnDisplay::CloseAndExpectCleanExit(Window window, Clock::duration deadline) {
  ASSERT_TRUE(program_);
  ASSERT_TRUE(x11::AcceptsDeleteWindow(X(), window))
      << "the window does not list WM_DELETE_WINDOW in WM_PROTOCOLS";
  const auto sent = Clock::now();
  x11::RequestClose(X(), window);
  const std::optional<int> status = program_->WaitForExit(deadline);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  // The streamed text is evaluated only when the assertion fails, so gdb runs just for a program
  // that is still alive to be attached to.
  ASSERT_TRUE(status) << "still running " << std::chrono::duration<double>(deadline).count()
                      << " s after the close request; the window is "
                      << (x11::FindViewableWindow(X(), window::kCaption) ? "still" : "no longer")
                      << " mapped" << Stacks(program_->Pid());
  // Adding 0.5 before the cast rounds to the nearest millisecond: 41.6 becomes 42.1 and is
  // recorded as 42.
  RecordProperty("close_to_exit_ms", static_cast<int>(ms + 0.5));
  std::printf("close request to exit: %.0f ms\n", ms);
  EXPECT_EQ(*status, 0) << "exit code (128 + N: signal N)";
}

std::string ProgramOnDisplay::Stacks(pid_t pid) {
  if (std::system("command -v gdb >/dev/null 2>&1") != 0) return {};
  // The grep keeps the thread headings and the numbered frames, and drops the rest of what gdb
  // prints.
  const std::string command =
      "gdb -p " + std::to_string(pid) +
      " -batch -ex 'thread apply all bt 20' 2>/dev/null | grep '^#\\|^Thread'";
  std::string out = "\nits threads:\n";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace support
