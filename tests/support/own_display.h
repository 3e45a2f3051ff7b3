// A display of a test's own, for what the shared one cannot give (a screen larger than its
// 1024 x 768, resources of the test's choice): an Xvfb and twm, their output in the test's
// folder, ended with this object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "polling.h"
#include "process.h"
#include "x11_tools.h"

namespace support::x11 {

// A test's folder made afresh: `dir` emptied, with a runtime folder of its own, `dir`/runtime,
// open to this user alone (as XDG_RUNTIME_DIR must be). Returns the runtime folder.
std::filesystem::path FreshFolder(const std::filesystem::path& dir);

// twm on the display that `environment`'s DISPLAY names, open as `display`: a window manager that
// puts each window into a frame of its own and tells no frame extents. Its configuration,
// written to `configDir`/twmrc, names the one font every X server has and places windows without
// asking. Null, with `error` saying why, when it ends at once or does not manage the display by
// the deadline.
std::unique_ptr<Process> StartTwm(Display* display, Environment environment,
                                  const std::filesystem::path& configDir,
                                  const std::string& outputPrefix, Clock::time_point deadline,
                                  std::string& error);

class OwnDisplay {
 public:
  OwnDisplay() = default;
  ~OwnDisplay();  // twm, the connection, then Xvfb
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // Starts Xvfb with one screen of `screen` ("2400x1800x24") and connects to it; its output goes
  // to `dir`/xvfb.*. False, with Error() saying why, when it does not answer by the deadline.
  bool Start(const std::filesystem::path& dir, const std::string& screen,
             Clock::time_point deadline);
  // twm on it, its output in `dir`/twm.*.
  bool StartTwm(Clock::time_point deadline);

  // What a program on this display is started with, as a desktop session starts it: a bare
  // environment with its runtime folder `runtime`, the private sound server's client settings,
  // this display through xcb, and QT_SCALE_FACTOR when one is given.
  Environment ProgramEnvironment(const std::filesystem::path& runtime,
                                 const char* qtScaleFactor = nullptr) const;

  const std::string& Name() const { return name_; }  // ":N"
  Display* X() const { return display_.get(); }
  const std::string& Error() const { return error_; }

 private:
  std::filesystem::path dir_;
  std::string name_;
  std::string error_;
  std::unique_ptr<Process> xvfb_;
  DisplayPtr display_;
  std::unique_ptr<Process> twm_;
};

}  // namespace support::x11
