// Vokamir's command line, read before any window or application object exists: --help,
// --version and --list-devices answer without a display, and a display that cannot be opened is
// one line on standard error instead of an abort inside Qt.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "audio/backend.h"

namespace cli {

enum class Action {
  Run,          // show the window
  Help,         // print the help and exit 0
  Version,      // print the version and exit 0
  ListDevices,  // print the capture devices and exit
  Measure,      // print measurements of the input, no window (MeasureCommand.h)
  Calibrate,    // listen to a calibrator and keep the input's sound level (Calibrate.h)
  Refuse,       // print `error` and the usage line (both lines starting "vokamir: "), exit 2
};

struct Options {
  Action action = Action::Run;
  QString device;            // the capture device by name; empty for the sound system's default
  bool deviceGiven = false;  // by --device (even empty: the default) or VOKAMIR_DEVICE
  QString platform;          // -platform, for Qt
  QString display;           // -display, for Qt
  QString error;             // with Refuse: what is wrong, one line without the program's name
  bool analysis = false;     // --analysis: the analysis window opens beside the main window
  // --measure's own options as given, by name ("interval" -> "0.5", "spectrum" -> ""); their
  // values are checked by the measuring command.
  QMap<QString, QString> measure;
  // With --measure, the recordings to measure in place of the sound input, in order ("-":
  // standard input).
  QStringList files;
  // --calibrate's value as given: the calibrator's level in dB SPL.
  QString calibrate;
};

// The options that only --measure takes, by name; `withValue`: those that take a value.
QStringList MeasureOptionNames(bool withValue);

// `arguments` as main() gets them, the program's name first. `deviceVariable` is the value of
// VOKAMIR_DEVICE, which --device overrides.
Options Parse(const QStringList& arguments, const QString& deviceVariable);

// The argument vector as a list (the local 8-bit encoding, as the shell passed it).
QStringList Arguments(int argc, char** argv);

QString HelpText();
// The usage after a refused command line, one line without its line feed or the program's name.
QString UsageLine();
QString VersionText();

// --list-devices: one line a device, its name, then its description, the default marked.
QString DeviceLines(const std::vector<audio::DeviceInfo>& devices);

// Empty when `name` is the name of one of `devices`; else the one line that says so and names
// the known ones.
QString UnknownDeviceError(const std::vector<audio::DeviceInfo>& devices, const QString& name);

// What the window is shown on, as far as the environment and -platform/-display tell before Qt
// starts.
struct Environment {
  QString qpaPlatform;      // QT_QPA_PLATFORM
  QString display;          // DISPLAY
  bool waylandSet = false;  // WAYLAND_DISPLAY is set
  QString sessionType;      // XDG_SESSION_TYPE
  static Environment Current();
};

struct DisplayPlan {
  // Qt will try the X server `xDisplay` (empty: none named) and nothing else, so the program
  // can check it before Qt aborts on it.
  bool onlyX = false;
  QString xDisplay;
  QString platform;  // the platform list Qt is given (-platform or QT_QPA_PLATFORM), if any
};
DisplayPlan PlanDisplay(const Options& options, const Environment& environment);

// The line for a display that cannot be opened, without the program's name.
QString DisplayError(const DisplayPlan& plan);

// Whether an X server answers on `display` (empty: none is named, so none answers).
bool XServerAnswers(const QString& display);

// Runs what needs no window: help, version, the device list, a refused command line. Returns the
// exit status, or nothing when the window is to be shown.
std::optional<int> RunWithoutWindow(const Options& options);

// Checks the display before Qt opens it; false (after one line on standard error) when the
// window cannot be shown.
bool CheckDisplay(const Options& options);

// Makes `name` the capture device. An unknown name prints one line and returns false. When the
// devices are not known within a short limit (no sound system, or a server that does not answer
// yet), the name cannot be checked: it is kept, the sound layer reports a missing server once,
// and a name the server turns out not to offer has capture record from the default input
// meanwhile, said in one line, as for a remembered device.
bool ChooseCaptureDevice(const QString& name);

// The capture device at start: the command line's (--device or VOKAMIR_DEVICE), checked as
// ChooseCaptureDevice does, when one was given; else `remembered`, the one chosen in the window
// last time, unchecked: a remembered device that is not there never keeps the program from
// starting (capture falls back to the default until it appears). False as ChooseCaptureDevice.
bool ChooseStartingCaptureDevice(const Options& options, const QString& remembered);

// The arguments Qt gets: the program's name, and -platform and -display when they were given.
// Qt sees no other argument, so its other options (-stylesheet, -geometry...) never apply.
class QtArguments {
 public:
  QtArguments(const char* program, const Options& options);
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<QByteArray> texts_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

// Lives across the construction of the application object. Qt's messages are held back meanwhile;
// when no platform plugin can start, Qt's fatal message becomes the one display line and the
// process exits with status 1 instead of aborting. Once the application exists, Started() hands
// the held messages on.
class PlatformStartGuard {
 public:
  explicit PlatformStartGuard(const DisplayPlan& plan);
  ~PlatformStartGuard();
  void Started();
  PlatformStartGuard(const PlatformStartGuard&) = delete;
  PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

 private:
  bool active_ = true;
};

}  // namespace cli
