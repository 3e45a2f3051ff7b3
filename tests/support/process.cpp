/*
 * Starts programs with fork and execve, sends their output to files and turns their end into one
 * number. The exit status is collected by whichever of WaitForExit and Kill sees the end first,
 * and kept in status_; after that the pid is neither waited for nor signalled. Out and Err read
 * the files anew at each call, so output can be looked at while the program still runs.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace support {

namespace {

// Puts both kinds of end into one number, as a shell does: exit 3 stays 3, death by SIGKILL (9)
// becomes 137.
int ExitCode(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

Environment CurrentEnvironment() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The first '=' splits, so "A=b=c" gives A the value "b=c".
    const size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return environment;
}

Environment Bare(const std::string& runtimeDir) {
  Environment environment = CurrentEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
                           "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PULSE_RUNTIME_PATH",
                           "PULSE_CLIENTCONFIG", "VOKAMIR_DEVICE"}) {
    environment.erase(name);
  }
  environment["XDG_RUNTIME_DIR"] = runtimeDir;
  // Settings of its own, which go with the runtime directory: never a device the tester chose in
  // a run by hand, and nothing written into the tester's own.
  environment["XDG_CONFIG_HOME"] = runtimeDir + "/config";
  return environment;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's within `pattern` itself; on failure path_ stays empty, which is what
  // Made tells.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code a failed removal does not throw out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Process::Process(const std::string& binary, const std::vector<std::string>& arguments,
                 const Environment& environment, const std::string& outputPrefix) {
  std::string prefix = outputPrefix;
  if (prefix.empty()) {
    ownDir_.emplace("vokamir-run");
    if (!ownDir_->Made()) {
      ADD_FAILURE() << "cannot make a directory for the program's output";
      return;
    }
    prefix = ownDir_->Path() + "/program";
  }
  out_ = prefix + ".stdout";
  err_ = prefix + ".stderr";

  // The pointer arrays for execve point into `argv` and `texts`, which must not change once the
  // pointers are taken. All of it is built before the fork, since the child of a threaded process
  // should do no allocation before execve.
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  for (std::string& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> texts;
  for (const auto& [key, value] : environment) texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  // O_CLOEXEC closes these descriptors at execve; the copies dup2 makes lack the flag and stay
  // open as 0, 1 and 2.
  const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) {
    ADD_FAILURE() << "cannot open the program's output files " << prefix << ".std*";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(argvPointers[0], argvPointers.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

Process::~Process() {
  Kill();
}

std::optional<int> Process::WaitForExit(Clock::duration limit) {
  // A program already reaped or not started must not get to waitpid, where a pid of -1 means any
  // child.
  if (status_ || pid_ <= 0) return status_;
  const auto ended = [this] {
    int waitStatus = 0;
    if (waitpid(pid_, &waitStatus, WNOHANG) != pid_) return false;
    status_ = ExitCode(waitStatus);
    return true;
  };
  WaitUntil(ended, Clock::now() + limit, std::chrono::milliseconds(2));
  return status_;
}

// Even a zero limit makes one waitpid call, so asking also reaps an ended program and keeps its
// status.
bool Process::Running() {
  return pid_ > 0 && !WaitForExit(Clock::duration::zero());
}

// Blank lines do not count, but a last line still without its newline does. The program's end does
// not cut the wait short.
bool Process::WaitForErrorLines(std::size_t count, Clock::duration limit) {
  return WaitUntil([&] { return Lines(Err()).size() >= count; }, limit,
                   std::chrono::milliseconds(20));
}

void Process::Kill() {
  // Also reaps a program that has just ended, so the signal cannot reach a stranger that was given
  // its pid.
  if (!Running()) return;
  kill(pid_, SIGKILL);
  int waitStatus = 0;
  waitpid(pid_, &waitStatus, 0);
  status_ = ExitCode(waitStatus);
}

std::string Process::Out() const {
  return out_.empty() ? std::string() : ReadFile(out_);
}

std::string Process::Err() const {
  return err_.empty() ? std::string() : ReadFile(err_);
}

Result Run(const std::string& binary, const std::vector<std::string>& arguments,
           const Environment& environment, Clock::duration limit) {
  Process process(binary, arguments, environment);
  Result result;
  const std::optional<int> status = process.WaitForExit(limit);
  if (!status) {
    ADD_FAILURE() << "still running after "
                  << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
  } else {
    result.status = *status;
  }
  // Read while `process` lives, as its files go with it. After a time-out they hold the output so
  // far, the status stays -1, and the destructor kills the program.
  result.out = process.Out();
  result.err = process.Err();
  return result;
}

}  // namespace support
