/*
 * Turns an argument vector into one MeasureLine, builds the help, version and device texts as
 * strings, and settles the capture device at start. Parsing prints nothing: it sorts the words,
 * then picks a single action, and a faulty line comes back as Refuse with its message.
 * MeasureOptionNames feeds the set of known options, the conflict check of --calibrate and the
 * copy into the result, so these three agree. A device name is looked up among the devices known
 * within a deadline and reaches audio::SetCaptureDevice only if it was not refused.
 */
#include "headless/MeasureLine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "platform/Report.h"

#ifndef VOKAMIR_VERSION
#error "VOKAMIR_VERSION must be defined by the build"
#endif

namespace headless {
namespace line_detail {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The options the line knows: those with a value, and the flags. -platform and -display are the
// windowed program's, taken and left unused, so that any line it hands over reads here.
struct Known {
  std::vector<std::string> withValue{"device", "platform", "display", "calibrate"};
  std::vector<std::string> flags{"h", "help", "v", "version", "list-devices", "measure"};
  Known() {
    for (const std::string& name : MeasureOptionNames(true)) withValue.push_back(name);
    // The full list repeats the names that take a value; those are in withValue by now, so only
    // spectrum and quiet are added to the flags.
    for (const std::string& name : MeasureOptionNames(false))
      if (!Contains(withValue, name)) flags.push_back(name);
  }
};

}  // namespace line_detail

using line_detail::Contains;

// With false the result is the whole list, the names that take a value first and then the flags,
// not the flags alone. A new option goes into the initializer if it takes a value, into the branch
// if it does not; the parser then knows it, but the help text has to be extended by hand.
std::vector<std::string> MeasureOptionNames(bool withValue) {
  std::vector<std::string> names{"interval", "duration", "format",  "fft",   "window",
                                 "a4",       "spl-ref",  "mic-cal", "bands", "band-weighting",
                                 "serve"};
  if (!withValue) {
    names.emplace_back("spectrum");
    names.emplace_back("quiet");
  }
  return names;
}

// Works in two stages: the loop reads the whole line and only records what it finds, then the
// checks below run in a fixed order, whatever the order of the words. So "-v --help" gives the
// help, and "--help --nonsense" is refused.
MeasureLine ParseMeasureLine(const std::vector<std::string>& arguments,
                             const std::string& deviceVariable) {
  const line_detail::Known known;
  MeasureLine line;
  std::map<std::string, std::string> values;  // every option given, by name: its last value
  std::optional<std::string> unknown;         // the first unknown option, as written
  std::string problem;                        // the first other fault
  std::vector<std::string> positional;
  bool optionsEnd = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" (standard input) and an empty argument are shorter than 2 and count as files;
    // after "--" so does everything else, even "-x" or a second "--".
    if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnd = true;
      continue;
    }
    const std::size_t dashes = argument.compare(0, 2, "--") == 0 ? 2 : 1;
    const std::size_t equals = argument.find('=');
    // "--fft=4096" gives spelled "--fft", name "fft" and value "4096". Without '=', equals is npos
    // and substr takes the whole argument.
    const std::string spelled = argument.substr(0, equals);
    const std::string name = spelled.substr(dashes);
    if (Contains(known.withValue, name)) {
      if (equals != std::string::npos) {
        // Only the first '=' splits, so a value may hold more of them; "--device=" stores an empty
        // value, which still counts as given.
        values[name] = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is the value whatever it looks like, so "--spl-ref -3" works;
        // advancing i keeps the loop from reading it again as an option.
        values[name] = arguments[++i];
      } else if (problem.empty()) {
        problem = "missing value after '" + argument + "'";
      }
    } else if (Contains(known.flags, name)) {
      if (equals != std::string::npos && problem.empty()) {
        problem = "unexpected value after '" + spelled + "'";
      }
      // operator[] creates an empty entry, and that the entry exists is what marks the flag as
      // given.
      values[name];
    } else if (!unknown) {
      unknown = spelled;
    }
  }
  const auto given = [&](const char* name) { return values.count(name) != 0; };
  // An unknown option is reported ahead of the other faults, even one that came earlier:
  // "--measure=1 --foo" names --foo.
  if (unknown) {
    line.action = Action::Refuse;
    line.error = "unknown option '" + report::Echo(*unknown) + "'";
    return line;
  }
  if (!problem.empty()) {
    line.action = Action::Refuse;
    line.error = report::Echo(problem);
    return line;
  }
  if (given("h") || given("help")) {
    line.action = Action::Help;
    return line;
  }
  if (given("v") || given("version")) {
    line.action = Action::Version;
    return line;
  }
  if (given("list-devices")) {
    line.action = Action::ListDevices;
    return line;
  }
  if (given("calibrate")) {
    // The search covers values, which holds only what the line itself gave, so VOKAMIR_DEVICE
    // cannot cause a conflict. "--calibrate 94 --fft 4096" is refused because fft is among the
    // measuring options.
    if (given("measure") || !positional.empty() ||
        std::any_of(values.begin(), values.end(),
                    [&](const auto& v) { return Contains(MeasureOptionNames(false), v.first); })) {
      line.action = Action::Refuse;
      line.error = "'--calibrate' only listens and keeps the level; it takes only --device";
      return line;
    }
    line.action = Action::Calibrate;
    // No return here: the device is still to be filled in below. The measuring options and files
    // stay empty, since the check above refused them.
    line.calibrate = values["calibrate"];
  }
  for (const std::string& name : MeasureOptionNames(false)) {
    if (given(name.c_str())) line.measure[name] = values[name];
  }
  line.files = positional;
  // The test is for presence, not content: "--device=" overrides a set variable with the default
  // device and sets deviceGiven. With no option and an empty variable deviceGiven stays false,
  // which lets the remembered device be used.
  line.device = given("device") ? values["device"] : deviceVariable;
  line.deviceGiven = given("device") || !deviceVariable.empty();
  return line;
}

std::string UsageLine() {
  return "usage: vokamir-measure [-h] [-v] [--list-devices] [--measure] [MEASURE OPTION]... "
         "[FILE]... | --calibrate DB [--device NAME]";
}

// Nothing ties this text to the code: a changed option name, range or default must be changed here
// as well.
std::string MeasureOptionsHelp() {
  return "Measuring, with --measure:\n"
         "      --interval S      a record every S seconds of audio (default 1, from\n"
         "                        0.05 to 31536000, a year)\n"
         "      --duration S      stop after S seconds of audio, at most a year\n"
         "                        (default: run until interrupted)\n"
         "      --format FORMAT   json: JSON Lines, one object a line (the default);\n"
         "                        csv: a header line, then a row per record\n"
         "      --spectrum        add each interval's averaged spectrum in dBFS\n"
         "      --fft N           the analysis frame in samples, a power of two from\n"
         "                        1024 to 32768 (default 8192)\n"
         "      --window NAME     the analysis window: hann (the default), flattop or\n"
         "                        blackman-harris\n"
         "      --a4 HZ           the pitch of A4 for the note names, 400 to 480 (default\n"
         "                        440)\n"
         "      --spl-ref DB      the dB SPL a full-scale sine reads, for this run\n"
         "                        (default: the device's --calibrate, else levels re\n"
         "                        full scale)\n"
         "      --mic-cal FILE    the measuring microphone's response (rows of frequency\n"
         "                        and dB), taken off every frequency-dependent level\n"
         "      --bands N         1: octave bands, 3: third-octave bands (IEC 61260-1)\n"
         "      --band-weighting W  the bands' weighting: A, C or Z (the default)\n"
         "      --serve [HOST:]PORT  answer GET /metrics in Prometheus' text format on\n"
         "                        PORT (on 127.0.0.1 unless HOST is given)\n"
         "      --quiet           no records on standard output (with --serve)\n"
         "  The fields: time_s, rate_hz, fft_size, window, channel, rms_dbfs, peak_dbfs,\n"
         "  clipped_samples, dc_percent, f0_hz, f0_dbfs, note, cents, thd_percent, thd_db,\n"
         "  thd_harmonics, thdn_db, sinad_db, snr_db, hum_hz; the sound level meter's\n"
         "  level_unit, laeq_db, lceq_db, lzeq_db, laf_db, las_db, lcf_db, lzf_db,\n"
         "  lafmax_db, lafmin_db, lasmax_db, lcpeak_db, laeq_total_db, leq_seconds;\n"
         "  loudness: lufs_m, lufs_s, lufs_m_max, lufs_s_max, lufs_i, lra_lu,\n"
         "  true_peak_dbtp (null, or empty in CSV, where a reading has no meaning); with\n"
         "  --bands also bands_hz, bands_nominal and bands_db; with --spectrum bin_hz and\n"
         "  spectrum_dbfs; for a recording, file first (the path as given) and time_s\n"
         "  from its start.\n"
         "  Measuring ends after --duration, on SIGINT or SIGTERM (after the record it is\n"
         "  writing), or when standard output is closed, with status 0.\n";
}

// Puts MeasureOptionsHelp between the general options and the environment, so the part shared with
// the windowed program is written once.
std::string HelpText() {
  return "Usage: vokamir-measure [--measure] [OPTION]... [FILE]...\n"
         "       vokamir-measure --calibrate DB [--device NAME]\n"
         "Print measurements of the sound input with no window and no display: the\n"
         "level, frequency and distortion of each channel, one record per channel per\n"
         "interval, to standard output. With FILEs, the recordings instead (WAV, FLAC,\n"
         "AIFF, Ogg...; - for standard input), each on its own, at CPU speed.\n"
         "`vokamir --measure` and `vokamir --calibrate` run this program.\n"
         "\n"
         "  -h, --help            print this help and exit\n"
         "  -v, --version         print the version and exit\n"
         "      --list-devices    list the capture devices, one a line: the name, then\n"
         "                        the description; the default one is marked (default)\n"
         "      --device NAME     capture from the device NAME instead of the default, or\n"
         "                        of the one last chosen in the window\n"
         "      --calibrate DB    listen to a sound level calibrator of DB dB SPL on the\n"
         "                        input (or --device) and keep its level for --measure\n"
         "      --measure         measure (what the program does without --calibrate)\n"
         "\n" +
         MeasureOptionsHelp() +
         "\n"
         "Environment:\n"
         "  VOKAMIR_DEVICE        the capture device when --device is not given\n"
         "\n"
         "Exit status: 0 once measuring ended or the information is printed; 1 when the\n"
         "sound system cannot be reached, or a recording could not be read whole; 2 for\n"
         "a wrong command line, a bad option value or an unknown device.\n";
}

std::string VersionText() {
  return std::string("vokamir-measure ") + VOKAMIR_VERSION + '\n';
}

namespace line_detail {

// How long the start waits for the sound system's device list to check a --device name against.
// A server that answers has listed its devices within milliseconds of the connection (4-9 ms
// here, under 50 ms with every core busy); one that hangs (stopped at login) would hold the
// start: the name is then taken unchecked, and checked once the server answers.
constexpr auto kStartCheckDeadline = std::chrono::milliseconds(250);

// The capture devices to check a name against at start: a backend that watches its devices
// tells them once it has seen them, waited for up to kStartCheckDeadline; another lists them.
// False when they are not known.
bool DevicesAtStart(std::vector<audio::DeviceInfo>& devices) {
  std::string error;
  // A backend that does not watch is asked directly, and kStartCheckDeadline does not limit that
  // call.
  if (!audio::CurrentBackend()->WatchesDevices()) return audio::ListCaptureDevices(devices, error);
  std::mutex mutex;
  std::condition_variable changed;
  bool told = false;
  const std::unique_ptr<audio::DeviceWatch> watch = audio::WatchCaptureDevices([&] {
    std::lock_guard lock(mutex);
    told = true;
    changed.notify_all();
  });
  // Fixed once before the loop, so repeated notices cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + kStartCheckDeadline;
  std::unique_lock lock(mutex);  // let go of before the watch, which waits for a call under way
  for (;;) {
    // Cleared before the devices are asked for: a notice that arrives during the query stays set
    // and ends the wait below at once. Clearing it after the query could lose that notice.
    told = false;
    // The callback takes the same mutex, so holding it during the query would block a notice, and
    // would hang if the query waited for the callback.
    lock.unlock();
    if (audio::KnownCaptureDevices(devices, error)) return true;
    lock.lock();
    // A notice leads to another query; false means the deadline passed with none pending.
    if (!changed.wait_until(lock, deadline, [&] { return told; })) return false;
  }
}

}  // namespace line_detail

namespace line_detail {

// The length of `text` in UTF-16 units.
std::size_t Utf16Length(const std::string& text) {
  std::size_t units = 0;
  // "é" is C3 A9: the first byte counts 1, the second is a continuation and counts 0. An emoji
  // such as F0 9F 98 80 counts 2, both from its first byte.
  for (const char c : text) {
    // Plain char may be signed, and a byte from 0x80 up would then be negative and fail the
    // comparison with 0xF0.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a sequence's first byte
    if (byte >= 0xF0) ++units;           // past U+FFFF: two units
  }
  return units;
}

}  // namespace line_detail

std::string DeviceLines(const std::vector<audio::DeviceInfo>& devices) {
  std::size_t width = 0;
  for (const auto& device : devices) width = std::max(width, line_detail::Utf16Length(device.name));
  std::string text;
  for (const auto& device : devices) {
    std::string line = device.name;
    std::string description = device.description;
    if (device.isDefault) description += description.empty() ? "(default)" : " (default)";
    if (!description.empty()) {
      // Cannot go below zero, as width is the maximum over these same names. With names of 3 and 7
      // units the shorter gets 4 spaces, then the 2 that part the columns. A device with nothing
      // to describe gets no trailing spaces.
      line.append(width - line_detail::Utf16Length(device.name), ' ');
      line += "  " + description;
    }
    text += line + '\n';
  }
  return text;
}

// Names are compared exactly, case included. The list of known names is built during the search
// and dropped as soon as a match is found.
std::string UnknownDeviceError(const std::vector<audio::DeviceInfo>& devices,
                               const std::string& name) {
  std::string known;
  for (const auto& device : devices) {
    if (device.name == name) return {};
    if (!known.empty()) known += ", ";
    known += device.name;
  }
  return "no capture device '" + report::Echo(name) + "'; the sound system offers " +
         (known.empty() ? std::string("none") : report::Echo(known));
}

bool ChooseCaptureDevice(const std::string& name) {
  // An empty name means the default device, so there is nothing to look up and no wait.
  if (!name.empty()) {
    std::vector<audio::DeviceInfo> devices;
    if (line_detail::DevicesAtStart(devices)) {
      const std::string problem = UnknownDeviceError(devices, name);
      if (!problem.empty()) {
        // Passed as an argument, not as the format, since a device name may contain a percent
        // sign.
        report::Line("%s", problem.c_str());
        return false;
      }
    }
  }
  // Reached with an empty, a confirmed or an uncheckable name; a refused one returns earlier and
  // leaves the audio layer's choice as it was.
  audio::SetCaptureDevice(name);
  return true;
}

bool ChooseStartingCaptureDevice(bool given, const std::string& device,
                                 const std::string& remembered) {
  // A given but empty device selects the default here and does not fall back to the remembered
  // one. The other path neither waits for the device list nor fails.
  if (given) return ChooseCaptureDevice(device);
  audio::SetCaptureDevice(remembered);
  return true;
}

}  // namespace headless
