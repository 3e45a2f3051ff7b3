#include "headless/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace headless {

std::atomic<bool> g_stopRequested{false};

namespace {

void OnStopSignal(int) {
  g_stopRequested.store(true, std::memory_order_relaxed);
}

}  // namespace

// Standard input, output and error that were closed when the program started: each place is taken
// by /dev/null before anything else opens a descriptor, or the first pipe or socket the program
// makes (libpulse's, Qt's) would take it, and records and messages would go into that; the
// measuring program, started in the same process, inherits them so. Standard output is opened
// for reading only, so that it stays closed for writing, as it was: a write to it fails (EBADF)
// and measuring ends there as at a closed pipe. Standard input and error take the reads and
// writes of /dev/null.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor, which is `fd`: those below it are open by now.
    const int opened = open("/dev/null", (fd == 2 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace headless
