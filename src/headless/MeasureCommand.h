// `vokamir-measure` (and `vokamir --measure`, which hands over to it): the measurements of the
// sound input with no window, in a process with no Qt: the measuring loop
// (measuring/Loop.h) on the live measuring stream, and one record per channel per interval to
// standard output (measuring/Record.h), flushed as it is written, so that `| jq` and `| head`
// see each record at once.
//
// Intervals are counted in audio: a record covers the audio from the previous record's end to
// its own `time_s`, and --duration ends measuring after that much audio. A gap in the input (an
// overrun, the sound system lost and back) is left out of every reading; a new format (a device
// with another rate) starts the engine anew. An interval in which no analysis frame completed
// (the first ones, while the first frame fills) gives no record.
//
// How it ends: after --duration, on SIGINT or SIGTERM (once the record being written is whole),
// or when standard output is closed (`| head -1`): status 0, nothing said. Standard output that
// cannot be written otherwise (a full disk): one line with the reason, status 1. No sound
// system: one line, status 1. A bad option value: one line naming the option and what it takes,
// status 2.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "headless/MeasureLine.h"
#include "measuring/Options.h"

namespace headless {

// --measure's options from their values as given (MeasureLine::measure). A bad value gives
// nothing, and in `error` the one line that names the option and what it takes (without the
// program's name).
std::optional<measuring::Options> ReadMeasureOptions(
    const std::map<std::string, std::string>& values, std::string& error);

// Checks the options, chooses the capture device (the command line's, else `remembered`, as the
// window does) and measures until the end; returns the exit status.
int RunMeasureCommand(const MeasureLine& line, const std::string& remembered);

}  // namespace headless
