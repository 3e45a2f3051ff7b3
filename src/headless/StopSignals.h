// SIGINT and SIGTERM ask a command-line run to end (after the record it is writing); a closed
// pipe becomes a failed write instead of a signal.
#pragma once

#include <atomic>

namespace cli {

void InstallStopSignals();
// Set once a stop signal came; the measuring loop watches it.
extern std::atomic<bool> g_stopRequested;

}  // namespace cli
