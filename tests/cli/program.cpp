/*
 * Starts a binary as a child process with the given arguments and environment, and collects its
 * exit status and output. The child writes to files, so its output can be read while it runs and
 * it never stalls on an unread pipe. A child can be reaped only once, so its exit status is
 * cached, and waiting, polling and killing all go by that cached value. Output must be read before
 * the Process is destroyed, because the files go with it.
 */
#include "program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace program {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Follows the shell's convention: SIGKILL is 9, so a killed child gives 137.
int ExitCode(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

Environment Bare(const std::string& runtimeDir) {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    // Splits at the first '=' only, so `A=b=c` gives the value `b=c`.
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "PULSE_SERVER",
        "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG", "VOKAMIR_DEVICE"}) {
    environment.erase(name);
  }
  environment["XDG_RUNTIME_DIR"] = runtimeDir;
  return environment;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

Process::Process(const std::string& binary, const std::vector<std::string>& arguments,
                 const Environment& environment) {
  char dir[] = "/tmp/vokamir-run-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "cannot make a directory for the program's output";
    return;
  }
  dir_ = dir;

  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  for (std::string& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);
  // All the strings are in place before a pointer to one is taken: a later push_back could move
  // them and leave the pointers dangling.
  std::vector<std::string> texts;
  for (const auto& [key, value] : environment) texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  const int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) {
    ADD_FAILURE() << "cannot open the program's output files in " << dir_;
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies, so they survive execve while the originals close.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(argvPointers[0], argvPointers.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers inherited from
    // the parent, and the caller sees 127 as the exit code.
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

Process::~Process() {
  Kill();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::optional<int> Process::WaitForExit(Clock::duration limit) {
  // A reaped child is not waited for again, and a process that never started gives nothing.
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = Clock::now() + limit;
  while (true) {
    int waitStatus = 0;
    if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
      status_ = ExitCode(waitStatus);
      return status_;
    }
    // Checked after waitpid, so a limit of zero still polls once; Running relies on that.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Process::Running() {
  return pid_ > 0 && !WaitForExit(Clock::duration::zero());
}

bool Process::WaitForErrorLines(std::size_t count, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (Lines(Err()).size() < count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void Process::Kill() {
  if (!Running()) return;
  kill(pid_, SIGKILL);
  int waitStatus = 0;
  waitpid(pid_, &waitStatus, 0);
  status_ = ExitCode(waitStatus);
}

std::string Process::Out() const {
  return dir_.empty() ? std::string() : ReadFile(dir_ + "/stdout");
}

std::string Process::Err() const {
  return dir_.empty() ? std::string() : ReadFile(dir_ + "/stderr");
}

Result Run(const std::string& binary, const std::vector<std::string>& arguments,
           const Environment& environment, Clock::duration limit) {
  Process process(binary, arguments, environment);
  Result result;
  const std::optional<int> status = process.WaitForExit(limit);
  if (!status) {
    // On a timeout the status stays -1 and the output so far is still returned; the destructor
    // then kills the child.
    ADD_FAILURE() << "still running after "
                  << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
  } else {
    result.status = *status;
  }
  result.out = process.Out();
  result.err = process.Err();
  return result;
}

}  // namespace program
