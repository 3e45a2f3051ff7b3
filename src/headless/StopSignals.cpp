#include "cli/StopSignals.h"

#include <signal.h>

namespace cli {

std::atomic<bool> g_stopRequested{false};

namespace {

void OnStopSignal(int) {
  g_stopRequested.store(true, std::memory_order_relaxed);
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace cli
