// `vokamir --measure`, `--calibrate` (and --serve, an option of --measure): the measuring
// command runs in its own program, vokamir-measure, which maps no Qt library. The windowed
// program reads its command line as always (a line it refuses is refused here, with the same
// words), then replaces itself with vokamir-measure, the command line handed over as it is: the
// same process, its standard descriptors and signals, the records and the exit status those of
// vokamir-measure.
#pragma once

namespace cli {

// Where vokamir-measure is looked for: beside the running program first (/proc/self/exe's
// folder: a build folder, or the installed bin/), then in the installed bin/ folder.
// Execs it with `argv` unchanged and does not return; when it cannot be found or started, says so
// in one line and returns the exit status of a start failure (1).
int HandOverToMeasureProgram(char** argv);

}  // namespace cli
