// The real vokamir binary run as a user runs it: a command line, an environment, and what comes
// back on standard output, standard error and in the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace program {

using Environment = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// This process's environment with nothing that picks a display, a Qt platform or a sound server,
// and a runtime directory of the caller's: `runtimeDir`.
Environment Bare(const std::string& runtimeDir);

// The non-empty lines of a text.
std::vector<std::string> Lines(const std::string& text);

// One run of the binary; its standard output and error go to files in a directory of its own.
class Process {
 public:
  Process(const std::string& binary, const std::vector<std::string>& arguments,
          const Environment& environment);
  ~Process();  // kills the program if it still runs and removes its files
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  // The exit code (128 + the signal's number when a signal ended it), or nothing if the program
  // still runs at the deadline.
  std::optional<int> WaitForExit(Clock::duration limit);
  // Whether the program still runs.
  bool Running();
  // Waits up to `limit` for standard error to hold at least `count` lines.
  bool WaitForErrorLines(std::size_t count, Clock::duration limit);
  void Kill();

  std::string Out() const;
  std::string Err() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs the binary to its end (a test failure if it is still running after `limit`).
struct Result {
  int status = -1;
  std::string out, err;
};
Result Run(const std::string& binary, const std::vector<std::string>& arguments,
           const Environment& environment, Clock::duration limit = std::chrono::seconds(30));

}  // namespace program
