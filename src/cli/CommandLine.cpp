/*
 * Turns the argument vector into an Options and carries out what needs no window. Parse settles on
 * one action and refuses combinations that do not fit; RunWithoutWindow then prints and returns an
 * exit status, or returns nothing so that the caller goes on. For a window, PlanDisplay works out
 * what Qt will try and CheckDisplay probes the X server when that is the sole candidate.
 * QtArguments and PlatformStartGuard then serve the making of the application object. The guard
 * and its message handler share globals, so one guard at a time may be active.
 */
#include "cli/CommandLine.h"

#include <xcb/xcb.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QMessageLogContext>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "headless/MeasureLine.h"
#include "platform/Report.h"

#ifndef VOKAMIR_VERSION
#error "VOKAMIR_VERSION must be defined by the build"
#endif

namespace cli {

namespace {

const QString kProgram = QStringLiteral("vokamir");

// Flushed at once, so the text is out before the caller returns its exit status.
void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

// Outside text (an argument, a variable, a name the sound system gives) as a message echoes it.
QString Echo(const QString& text) {
  return QString::fromStdString(report::Echo(text.toStdString()));
}

void ReportLine(const QString& text) {
  // The text goes in as an argument, not as the format, so a percent sign in a user's device name
  // is printed as it is.
  report::Line("%s", text.toUtf8().constData());
}

// The options Qt handles itself and the program hands on to it.
const QString kPlatform = QStringLiteral("platform");
const QString kDisplay = QStringLiteral("display");

// The first argument QCommandLineParser did not know, as the user wrote it (without a value
// attached with '=').
QString FirstUnknownOption(const QStringList& arguments, const QStringList& unknownNames,
                           const QStringList& namesWithValues) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // After "--" the parser takes everything as positional, so no unknown option can follow.
    if (argument == QLatin1String("--")) break;
    // A lone "-" is a positional argument (standard input for --measure), not an option.
    if (argument.size() < 2 || !argument.startsWith(QLatin1Char('-'))) continue;
    // For "--devise=mic" the spelling becomes "--devise" and the name "devise", the form in which
    // the parser lists unknown names.
    const QString spelled = argument.section(QLatin1Char('='), 0, 0);
    const QString name = spelled.mid(spelled.startsWith(QLatin1String("--")) ? 2 : 1);
    if (unknownNames.contains(name)) return spelled;
    // A value that follows its option is not an option, even when it starts with a dash.
    if (namesWithValues.contains(name) && !argument.contains(QLatin1Char('='))) ++i;
  }
  // Reached when the walk did not meet the name in the arguments: the parser's own first name then
  // serves, with one dash put before it.
  return unknownNames.isEmpty() ? QString() : QLatin1Char('-') + unknownNames.first();
}

// QCommandLineParser's own error texts ("Missing value after '--device'.") as the tail of one
// of our lines: lower case first, no full stop.
QString AsTail(QString text) {
  // "Missing value after '--device'." becomes "missing value after '--device'".
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return text;
}

// Qt's messages while the application object is being made, and what to say if that fails.
struct HeldMessage {
  QtMsgType type;
  // Copies, because QMessageLogContext holds bare pointers that need not outlive the handler's
  // call.
  QByteArray file, function, category;
  int line;
  QString text;
};
// Globals, because Qt takes a plain function as its message handler and passes it no pointer to an
// object.
std::vector<HeldMessage> g_heldMessages;
QString g_displayError;
QtMessageHandler g_previousHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // No platform plugin could start: Qt would abort with several lines of its own.
    ReportLine(g_displayError);
    // _Exit runs no destructors or exit handlers, which could otherwise touch an application
    // object that is only half made. The messages held so far are dropped.
    std::_Exit(1);
  }
  // A null context string becomes a null QByteArray, which Started() turns back into a null
  // pointer.
  g_heldMessages.push_back({type, QByteArray(context.file), QByteArray(context.function),
                            QByteArray(context.category), context.line, text});
}

}  // namespace

QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// The checks run in a fixed order and the first failure is the one reported. Unknown options,
// parse errors and stray arguments come before the action is chosen, so "--help --nonsense" is
// refused instead of printing the help.
Options Parse(const QStringList& arguments, const QString& deviceVariable) {
  QCommandLineParser parser;
  // Qt's own options are single-dash words (-platform, -display); the program's are GNU style.
  // Read as long options, both forms work for every option.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // The options carry no descriptions, as the help is written by hand: a new option must also go
  // into HelpText and UsageLine.
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  const QCommandLineOption listDevices(QStringLiteral("list-devices"));
  const QCommandLineOption device(QStringLiteral("device"), QString(), QStringLiteral("NAME"));
  const QCommandLineOption platform(kPlatform, QString(), QStringLiteral("NAME"));
  const QCommandLineOption display(kDisplay, QString(), QStringLiteral("DISPLAY"));
  parser.addOptions({help, version, listDevices, device, platform, display});
  const QCommandLineOption analysis(QStringLiteral("analysis"));
  parser.addOption(analysis);
  const QCommandLineOption measure(QStringLiteral("measure"));
  parser.addOption(measure);
  const QCommandLineOption calibrate(QStringLiteral("calibrate"), QString(), QStringLiteral("DB"));
  parser.addOption(calibrate);
  for (const QString& name : MeasureOptionNames(true))
    parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("VALUE")));
  // Names already added with a value are skipped, since the parser does not accept a second option
  // of the same name.
  for (const QString& name : MeasureOptionNames(false))
    if (!MeasureOptionNames(true).contains(name)) parser.addOption(QCommandLineOption(name));

  Options options;
  // parse() only reports, while process() would print and exit by itself and needs an application
  // object.
  const bool parsed = parser.parse(arguments);
  // Looked at before `parsed`, which is false for unknown options too: here the message can quote
  // the option as the user typed it.
  if (!parser.unknownOptionNames().isEmpty()) {
    options.action = Action::Refuse;
    // The list of options with values must match those added above. If one were left out, its
    // value could be mistaken for the unknown option when it starts with a dash.
    options.error = QStringLiteral("unknown option '%1'")
                        .arg(Echo(FirstUnknownOption(
                            arguments, parser.unknownOptionNames(),
                            QStringList{QStringLiteral("device"), QStringLiteral("calibrate"),
                                        kPlatform, kDisplay} +
                                MeasureOptionNames(true))));
    return options;
  }
  if (!parsed) {
    options.action = Action::Refuse;
    options.error = AsTail(parser.errorText());
    return options;
  }
  if (!parser.positionalArguments().isEmpty() && !parser.isSet(measure)) {
    options.action = Action::Refuse;
    options.error =
        QStringLiteral("unexpected argument '%1'").arg(Echo(parser.positionalArguments().first()));
    return options;
  }

  // The order is the precedence: "--help --measure" prints the help, and --measure wins over
  // --calibrate until the check below refuses that pair.
  if (parser.isSet(help)) {
    options.action = Action::Help;
  } else if (parser.isSet(version)) {
    options.action = Action::Version;
  } else if (parser.isSet(listDevices)) {
    options.action = Action::ListDevices;
  } else if (parser.isSet(measure)) {
    options.action = Action::Measure;
  } else if (parser.isSet(calibrate)) {
    options.action = Action::Calibrate;
    options.calibrate = parser.value(calibrate);
  }
  for (const QString& name : MeasureOptionNames(false)) {
    if (!parser.isSet(name)) continue;
    // Asks for the option, not the action: "--help --measure --interval 1" still prints the help,
    // while "--help --interval 1" is refused.
    if (!parser.isSet(measure)) {
      options.action = Action::Refuse;
      options.error = QStringLiteral("'--%1' is an option of --measure").arg(name);
      return options;
    }
    options.measure.insert(name, parser.value(name));
  }
  // Overrides whichever action was chosen above, so even --help does not rescue --calibrate
  // combined with --measure or --analysis.
  if (parser.isSet(calibrate) && (parser.isSet(measure) || parser.isSet(analysis))) {
    options.action = Action::Refuse;
    options.error = QStringLiteral(
        "'--calibrate' only listens and keeps the level; it takes only "
        "--device");
    return options;
  }
  if (parser.isSet(analysis) && parser.isSet(measure)) {
    options.action = Action::Refuse;
    options.error = QStringLiteral("'--analysis' opens a window; --measure shows none");
    return options;
  }
  options.analysis = parser.isSet(analysis);
  if (parser.isSet(measure)) options.files = parser.positionalArguments();
  // isSet, not a test for an empty value: with VOKAMIR_DEVICE=mic, --device "" yields an empty
  // name with deviceGiven true, which is the default device. An empty variable counts as not
  // given.
  options.device = parser.isSet(device) ? parser.value(device) : deviceVariable;
  options.deviceGiven = parser.isSet(device) || !deviceVariable.isEmpty();
  options.platform = parser.value(platform);
  options.display = parser.value(display);
  return options;
}

QStringList MeasureOptionNames(bool withValue) {
  QStringList names;
  for (const std::string& name : headless::MeasureOptionNames(withValue))
    names << QString::fromStdString(name);
  return names;
}

QString UsageLine() {
  return QStringLiteral(
      "usage: vokamir [-h] [-v] [--list-devices] [--measure [MEASURE OPTION]... [FILE]...] "
      "[--calibrate DB] [--analysis] [--device NAME] [-platform NAME] [-display DISPLAY]");
}

QString HelpText() {
  return QStringLiteral(
             "Usage: vokamir [OPTION]...\n"
             "       vokamir --measure [OPTION]... [FILE]...\n"
             "Show the sound input live: the waveform of every 50 ms block and its spectrum\n"
             "from 0 to 5100 Hz.\n"
             "\n"
             "  -h, --help            print this help and exit\n"
             "  -v, --version         print the version and exit\n"
             "      --list-devices    list the capture devices, one a line: the name, then\n"
             "                        the description; the default one is marked (default)\n"
             "      --device NAME     capture from the device NAME instead of the default, or\n"
             "                        of the one last chosen in the window\n"
             "  -platform NAME        show the window through this Qt platform (xcb, wayland,\n"
             "                        offscreen...)\n"
             "  -display DISPLAY      show the window on this X display\n"
             "      --analysis        open the analysis window beside the main window: the\n"
             "                        spectrum in dBFS, the spectrogram and the verdict line\n"
             "      --calibrate DB    listen to a sound level calibrator of DB dB SPL on the\n"
             "                        input (or --device) and keep its level for --measure\n"
             "      --measure         print measurements of the input instead of showing the\n"
             "                        window: the level, frequency and distortion of each\n"
             "                        channel, one record per channel per interval, to\n"
             "                        standard output; no display is needed. With FILEs,\n"
             "                        the recordings instead (WAV, FLAC, AIFF, Ogg...; - for\n"
             "                        standard input), each on its own, at CPU speed\n"
             "\n") +
         QString::fromStdString(headless::MeasureOptionsHelp()) +
         QStringLiteral(
             "\n"
             "Environment:\n"
             "  VOKAMIR_DEVICE        the capture device when --device is not given\n"
             "  DISPLAY               the X display when -display is not given\n"
             "\n"
             "Exit status: 0 once the window is closed, measuring ended or the information\n"
             "is printed; 1 when the display or the sound system cannot be reached, or a\n"
             "recording could not be read whole; 2 for a wrong command line, a bad option\n"
             "value or an unknown device.\n");
}

QString VersionText() {
  return kProgram + QLatin1Char(' ') + QStringLiteral(VOKAMIR_VERSION) + QLatin1Char('\n');
}

QString DeviceLines(const std::vector<audio::DeviceInfo>& devices) {
  return QString::fromStdString(headless::DeviceLines(devices));
}

QString UnknownDeviceError(const std::vector<audio::DeviceInfo>& devices, const QString& name) {
  return QString::fromStdString(headless::UnknownDeviceError(devices, name.toStdString()));
}

// An unset variable and an empty one both read as an empty string here, except WAYLAND_DISPLAY,
// which counts as set even when it is empty.
Environment Environment::Current() {
  Environment environment;
  environment.qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
  environment.display = qEnvironmentVariable("DISPLAY");
  environment.waylandSet = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  environment.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
  return environment;
}

// The command line wins over the environment. onlyX is true for "xcb" and "xcb:options", false for
// "offscreen" or "xcb;offscreen". When it is false, CheckDisplay lets Qt try, and a failure is
// left to PlatformStartGuard.
DisplayPlan PlanDisplay(const Options& options, const Environment& environment) {
  DisplayPlan plan;
  plan.platform = options.platform.isEmpty() ? environment.qpaPlatform : options.platform;
  plan.xDisplay = options.display.isEmpty() ? environment.display : options.display;
  if (plan.platform.isEmpty()) {
    // Qt's own choice: Wayland first when the session looks like one, else X.
    plan.onlyX = !environment.waylandSet && environment.sessionType != QLatin1String("wayland");
  } else {
    // "xcb" or "xcb:options"; a list ("xcb;offscreen") lets Qt fall back on its own.
    plan.onlyX = !plan.platform.contains(QLatin1Char(';')) &&
                 plan.platform.section(QLatin1Char(':'), 0, 0) == QLatin1String("xcb");
  }
  return plan;
}

QString DisplayError(const DisplayPlan& plan) {
  // The X display is named in the message just when nothing else would be tried; otherwise a
  // missing X server would not explain the failure.
  if (plan.onlyX) {
    return plan.xDisplay.isEmpty()
               ? QStringLiteral("cannot open display (DISPLAY is not set)")
               : QStringLiteral("cannot open display '%1'").arg(Echo(plan.xDisplay));
  }
  if (plan.platform.isEmpty()) {
    return QStringLiteral("cannot open display (neither Wayland nor X11 answers)");
  }
  return QStringLiteral("cannot open display (the Qt platform '%1' does not start)")
      .arg(Echo(plan.platform));
}

bool XServerAnswers(const QString& display) {
  // Given an empty name, xcb_connect would look up DISPLAY by itself.
  if (display.isEmpty()) return false;
  const QByteArray name = display.toLocal8Bit();
  xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
  // xcb_connect returns an object even when it fails, so the error state is the test, and a failed
  // connection must be disconnected as well.
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

// An empty result leaves the work to the caller, for --measure and --calibrate as well as for the
// window. Text that was asked for goes to standard output, refusals to the report lines.
std::optional<int> RunWithoutWindow(const Options& options) {
  switch (options.action) {
    case Action::Run:
    case Action::Measure:
    case Action::Calibrate:
      return std::nullopt;
    case Action::Help:
      Print(stdout, HelpText());
      return 0;
    case Action::Version:
      Print(stdout, VersionText());
      return 0;
    case Action::Refuse:
      ReportLine(options.error);
      ReportLine(UsageLine());  // a line of the program's too: "vokamir: usage: ..."
      return 2;
    case Action::ListDevices: {
      std::vector<audio::DeviceInfo> devices;
      std::string error;
      if (!audio::ListCaptureDevices(devices, error)) {
        // The reason comes from the sound system, so it is echoed like other outside text.
        report::Line("cannot list the capture devices: %s", report::Echo(error).c_str());
        return 1;
      }
      Print(stdout, DeviceLines(devices));
      return 0;
    }
  }
  // Each Action returns inside the switch; this covers a value outside the enumeration.
  return std::nullopt;
}

bool CheckDisplay(const Options& options) {
  const DisplayPlan plan = PlanDisplay(options, Environment::Current());
  // The server is contacted only when X is the sole candidate. True therefore means "not known to
  // fail", not that the window will open.
  if (!plan.onlyX || XServerAnswers(plan.xDisplay)) return true;
  ReportLine(DisplayError(plan));
  return false;
}

bool ChooseCaptureDevice(const QString& name) {
  return headless::ChooseCaptureDevice(name.toStdString());
}

bool ChooseStartingCaptureDevice(const Options& options, const QString& remembered) {
  return headless::ChooseStartingCaptureDevice(options.deviceGiven, options.device.toStdString(),
                                               remembered.toStdString());
}

// Qt keeps a reference to argc and uses the argv pointers, so this object must outlive the
// application object made from it.
QtArguments::QtArguments(const char* program, const Options& options) {
  texts_.emplace_back(program);
  if (!options.platform.isEmpty()) {
    texts_.emplace_back("-platform");
    texts_.push_back(options.platform.toLocal8Bit());
  }
  if (!options.display.isEmpty()) {
    texts_.emplace_back("-display");
    texts_.push_back(options.display.toLocal8Bit());
  }
  // Done once texts_ is complete. data() gives each pointer a writable buffer owned by texts_,
  // which must not change afterwards.
  for (QByteArray& text : texts_) pointers_.push_back(text.data());
  argc_ = static_cast<int>(texts_.size());
  // argv ends with a null pointer that argc does not count: with "-platform offscreen" argc is 3
  // and there are four pointers.
  pointers_.push_back(nullptr);
}

PlatformStartGuard::PlatformStartGuard(const DisplayPlan& plan) {
  // Set before the handler is installed, since the very first message may be the fatal one that
  // prints it.
  g_displayError = DisplayError(plan);
  g_heldMessages.clear();
  g_previousHandler = qInstallMessageHandler(HoldMessage);
}

// Covers the ways out on which Started() was not called, so the handler never outlasts the guard.
PlatformStartGuard::~PlatformStartGuard() {
  Started();
}

void PlatformStartGuard::Started() {
  // A second call, such as the destructor's after an explicit one, must not install the old
  // handler again over one set since.
  if (!active_) return;
  active_ = false;
  // The old handler goes back before the messages are passed on. Otherwise a message raised
  // meanwhile would reach HoldMessage and grow the list while it is being walked.
  qInstallMessageHandler(g_previousHandler);
  for (const HeldMessage& m : g_heldMessages) {
    // Null stays distinct from empty, so the receiving handler sees the same context as if Qt had
    // called it directly.
    const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                     m.function.isNull() ? nullptr : m.function.constData(),
                                     m.category.isNull() ? nullptr : m.category.constData());
    // A null previous handler stands for Qt's default one, which qt_message_output reaches now
    // that it is back in place.
    if (g_previousHandler) {
      g_previousHandler(m.type, context, m.text);
    } else {
      qt_message_output(m.type, context, m.text);
    }
  }
  g_heldMessages.clear();
}

}  // namespace cli
