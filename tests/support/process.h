// The real vokamir binary (or any program) run as a user runs it: a command line, an environment,
// and what comes back on standard output, standard error and in the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "polling.h"

namespace support {

using Environment = std::map<std::string, std::string>;

// This process's environment as it stands.
Environment CurrentEnvironment();

// This process's environment with nothing that picks a display, a Qt platform, a session bus or
// a sound server, a runtime directory of the caller's (`runtimeDir`), and a settings directory
// (XDG_CONFIG_HOME) inside it, empty until the program writes there.
Environment Bare(const std::string& runtimeDir);

// A file's whole text (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// The non-empty lines of a text.
std::vector<std::string> Lines(const std::string& text);

// A fresh directory under /tmp, named from `prefix`, removed with everything in it when this goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vokamir-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One run of a program. Its standard output and error go to `outputPrefix`.stdout and .stderr
// when a prefix is given (and stay there), else to files of its own that go with this object.
class Process {
 public:
  Process(const std::string& binary, const std::vector<std::string>& arguments,
          const Environment& environment, const std::string& outputPrefix = "");
  ~Process();  // kills the program if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The exit code (128 + the signal's number when a signal ended it), or nothing if the program
  // still runs after `limit`.
  std::optional<int> WaitForExit(Clock::duration limit);
  // Whether the program still runs.
  bool Running();
  // Waits up to `limit` for standard error to hold at least `count` lines.
  bool WaitForErrorLines(std::size_t count, Clock::duration limit);
  void Kill();

  std::string Out() const;
  std::string Err() const;

 private:
  std::optional<TempDir> ownDir_;
  std::string out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs the program to its end (a test failure if it is still running after `limit`).
struct Result {
  int status = -1;
  std::string out, err;
};
Result Run(const std::string& binary, const std::vector<std::string>& arguments,
           const Environment& environment, Clock::duration limit = std::chrono::seconds(30));

}  // namespace support
