// The measuring process's signals and standard descriptors. SIGINT and SIGTERM ask a run to end
// (after the record it is writing); a closed pipe becomes a failed write instead of a signal.
#pragma once

#include <atomic>

namespace headless {

void InstallStopSignals();

// Gives each of standard input, output and error that was closed at the start /dev/null in its
// place (standard output read-only, so that writing the records fails as at a closed pipe):
// called first in main(), before anything opens a descriptor.
void HoldStandardDescriptors();
// Set once a stop signal came; the measuring loop watches it.
extern std::atomic<bool> g_stopRequested;

}  // namespace headless
