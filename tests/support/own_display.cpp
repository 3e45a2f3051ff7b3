/*
 * Runs a private X server and a window manager as child processes and builds the environment for
 * programs shown there. Start has to succeed first: it sets the display name and the connection
 * that StartTwm and ProgramEnvironment go by. Failures of either start come back as a false or
 * null result, with the reason in an error string.
 */
#include "own_display.h"

#include <fstream>
#include <vector>

#include "sound_server.h"

namespace support::x11 {

std::filesystem::path FreshFolder(const std::filesystem::path& dir) {
  // A missing folder is no error here, so a first run and a repeated one take the same path.
  std::filesystem::remove_all(dir);
  const std::filesystem::path runtime = dir / "runtime";
  std::filesystem::create_directories(runtime);
  // Replaces the mode, so whatever the umask left to group and others is gone.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return runtime;
}

Environment OwnDisplay::ProgramEnvironment(const std::filesystem::path& runtime,
                                           const char* qtScaleFactor) const {
  Environment env = Bare(runtime.string());
  for (const auto& [name, value] : sound_server::ClientEnvironment()) env[name] = value;
  env["DISPLAY"] = name_;
  env["QT_QPA_PLATFORM"] = "xcb";
  // A factor inherited from the tester's session must not reach the program, even when the caller
  // gives none.
  env.erase("QT_SCALE_FACTOR");
  if (qtScaleFactor != nullptr) env["QT_SCALE_FACTOR"] = qtScaleFactor;
  return env;
}

using namespace std::chrono_literals;

std::unique_ptr<Process> StartTwm(Display* display, Environment environment,
                                  const std::filesystem::path& configDir,
                                  const std::string& outputPrefix, Clock::time_point deadline,
                                  std::string& error) {
  const std::filesystem::path config = configDir / "twmrc";
  std::ofstream(config) << "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                           "IconFont \"fixed\"\nIconManagerFont \"fixed\"\nRandomPlacement\n";
  environment["LC_ALL"] = "C";
  auto twm = std::make_unique<Process>(
      "/usr/bin/twm", std::vector<std::string>{"-f", config.string()}, environment, outputPrefix);
  // Started tells only that the fork worked; a twm that cannot be executed exits with 127 and is
  // caught after the wait.
  if (!twm->Started()) {
    error = "twm does not start";
    return nullptr;
  }
  // The wait also stops when twm ends, so its result alone does not mean success.
  const bool managed =
      WaitUntil([&] { return WindowManagerRuns(display) || !twm->Running(); }, deadline, 20ms);
  if (!twm->Running()) {
    error = "twm ended at once; its output:\n" + twm->Err();
    return nullptr;
  }
  if (!managed || !WindowManagerRuns(display)) {
    error = "twm does not manage the display";
    return nullptr;
  }
  return twm;
}

OwnDisplay::~OwnDisplay() {
  twm_.reset();
  display_.reset();
  xvfb_.reset();
}

bool OwnDisplay::Start(const std::filesystem::path& dir, const std::string& screen,
                       Clock::time_point deadline) {
  dir_ = dir;
  // Xvfb picks a free display number and writes it to descriptor 3.
  const std::string displayFile = (dir / "display").string();
  // The shell is there for the redirection; exec then turns it into Xvfb, so killing this Process
  // kills the server itself.
  xvfb_ = std::make_unique<Process>(
      "/bin/sh",
      std::vector<std::string>{"-c", "exec Xvfb -displayfd 3 -screen 0 " + screen +
                                         " -nolisten tcp -noreset 3>" + displayFile},
      CurrentEnvironment(), (dir / "xvfb").string());
  if (!xvfb_->Started()) {
    error_ = "Xvfb does not start";
    return false;
  }
  WaitUntil(
      [&] {
        const std::string number = ReadFile(displayFile);
        // Without its newline the number may be half written: "1" of "12\n" would lead to display
        // :1.
        if (number.empty() || number.back() != '\n') return false;
        name_ = ":" + number.substr(0, number.size() - 1);
        display_ = Open(name_);
        return display_ != nullptr;
      },
      deadline, 50ms);
  if (!display_) error_ = "Xvfb did not start";
  return display_ != nullptr;
}

bool OwnDisplay::StartTwm(Clock::time_point deadline) {
  Environment environment = CurrentEnvironment();
  environment["DISPLAY"] = name_;
  // Qualified, because the plain name would find this member function.
  twm_ = x11::StartTwm(X(), environment, dir_, (dir_ / "twm").string(), deadline, error_);
  return twm_ != nullptr;
}

}  // namespace support::x11
