// The measuring program's command line, with no Qt: `vokamir-measure [--measure] [OPTION]...
// [FILE]...` and `vokamir-measure --calibrate DB [--device NAME]`, the same words as `vokamir
// --measure` and `vokamir --calibrate`, which hand their whole command line over to it as it is.
// Read as Qt's QCommandLineParser reads the windowed program's line (single-dash words as long
// options, "--name=value" or "--name value", "--" ending the options, the last of a repeated
// option winning), so that a line vokamir accepted means the same here. Plain C++: one thread.
//
// The capture device's choice at start is here too: the windowed program's command line calls
// the same functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/backend.h"

namespace headless {

enum class Action {
  Measure,      // print measurements of the input or of recordings (MeasureCommand.h)
  Calibrate,    // listen to a calibrator and keep the input's sound level (Calibrate.h)
  Help,         // print the help and exit 0
  Version,      // print the version and exit 0
  ListDevices,  // print the capture devices and exit
  Refuse,       // print `error` and the usage line (both lines starting "vokamir: "), exit 2
};

struct MeasureLine {
  Action action = Action::Measure;
  std::string device;        // the capture device by name; empty for the sound system's default
  bool deviceGiven = false;  // by --device (even empty: the default) or VOKAMIR_DEVICE
  std::string error;         // with Refuse: what is wrong, one line without the program's name
  // The measuring options as given, by name ("interval" -> "0.5", "spectrum" -> ""), in the
  // order of their names; their values are checked by the measuring command.
  std::map<std::string, std::string> measure;
  // The recordings to measure in place of the sound input, in order ("-": standard input).
  std::vector<std::string> files;
  // --calibrate's value as given: the calibrator's level in dB SPL.
  std::string calibrate;
};

// The options that only the measuring command takes, by name; `withValue`: those that take a
// value.
std::vector<std::string> MeasureOptionNames(bool withValue);

// `arguments` as main() gets them, the program's name first. `deviceVariable` is the value of
// VOKAMIR_DEVICE, which --device overrides.
MeasureLine ParseMeasureLine(const std::vector<std::string>& arguments,
                             const std::string& deviceVariable);

// The help of the measuring options ("Measuring, with --measure:" and what follows it, up to the
// exit status), as `vokamir --help` shows it too; and the measuring program's whole help.
std::string MeasureOptionsHelp();
std::string HelpText();
std::string UsageLine();
std::string VersionText();

// --list-devices: one line a device, its name, then its description, the default marked; the
// names padded to the longest in characters (UTF-16 units, as the windowed program counts them).
std::string DeviceLines(const std::vector<audio::DeviceInfo>& devices);

// Empty when `name` is the name of one of `devices`; else the one line that says so and names
// the known ones.
std::string UnknownDeviceError(const std::vector<audio::DeviceInfo>& devices,
                               const std::string& name);

// Makes `name` the capture device. An unknown name prints one line and returns false. When the
// devices are not known within a short limit (no sound system, or a server that does not answer
// yet), the name cannot be checked: it is kept, the sound layer reports a missing server once,
// and a name the server turns out not to offer has capture record from the default input
// meanwhile, said in one line, as for a remembered device.
bool ChooseCaptureDevice(const std::string& name);

// The capture device at start: the command line's (`given`), checked as ChooseCaptureDevice
// does; else `remembered`, the one chosen in the window last time, unchecked. False as
// ChooseCaptureDevice.
bool ChooseStartingCaptureDevice(bool given, const std::string& device,
                                 const std::string& remembered);

}  // namespace headless
