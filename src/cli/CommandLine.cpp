#include "cli/CommandLine.h"

#include <xcb/xcb.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QMessageLogContext>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "platform/Report.h"

#ifndef VOKAMIR_VERSION
#error "VOKAMIR_VERSION must be defined by the build"
#endif

namespace cli {

namespace {

const QString kProgram = QStringLiteral("vokamir");

void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

// Outside text (an argument, a variable, a name the sound system gives) as a message echoes it.
QString Echo(const QString& text) {
  return QString::fromStdString(report::Echo(text.toStdString()));
}

void ReportLine(const QString& text) {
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
    if (argument == QLatin1String("--")) break;
    if (argument.size() < 2 || !argument.startsWith(QLatin1Char('-'))) continue;
    const QString spelled = argument.section(QLatin1Char('='), 0, 0);
    const QString name = spelled.mid(spelled.startsWith(QLatin1String("--")) ? 2 : 1);
    if (unknownNames.contains(name)) return spelled;
    // A value that follows its option is not an option, even when it starts with a dash.
    if (namesWithValues.contains(name) && !argument.contains(QLatin1Char('='))) ++i;
  }
  return unknownNames.isEmpty() ? QString() : QLatin1Char('-') + unknownNames.first();
}

// QCommandLineParser's own error texts ("Missing value after '--device'.") as the tail of one
// of our lines: lower case first, no full stop.
QString AsTail(QString text) {
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return text;
}

// Qt's messages while the application object is being made, and what to say if that fails.
struct HeldMessage {
  QtMsgType type;
  QByteArray file, function, category;
  int line;
  QString text;
};
std::vector<HeldMessage> g_heldMessages;
QString g_displayError;
QtMessageHandler g_previousHandler = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // No platform plugin could start: Qt would abort with several lines of its own.
    ReportLine(g_displayError);
    std::_Exit(1);
  }
  g_heldMessages.push_back({type, QByteArray(context.file), QByteArray(context.function),
                            QByteArray(context.category), context.line, text});
}

// How long the start waits for the sound system's device list to check a --device name against.
// A server that answers has listed its devices within milliseconds of the connection (4-9 ms
// here, under 50 ms with every core busy); one that hangs (stopped at login) would hold the
// window: the name is then taken unchecked, and checked once the server answers.
constexpr auto kStartCheckDeadline = std::chrono::milliseconds(250);

// The capture devices to check a name against at start: a backend that watches its devices
// tells them once it has seen them, waited for up to kStartCheckDeadline; another lists them.
// False when they are not known.
bool DevicesAtStart(std::vector<audio::DeviceInfo>& devices) {
  std::string error;
  if (!audio::CurrentBackend()->WatchesDevices()) return audio::ListCaptureDevices(devices, error);
  std::mutex mutex;
  std::condition_variable changed;
  bool told = false;
  const std::unique_ptr<audio::DeviceWatch> watch = audio::WatchCaptureDevices([&] {
    std::lock_guard lock(mutex);
    told = true;
    changed.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + kStartCheckDeadline;
  std::unique_lock lock(mutex);  // let go of before the watch, which waits for a call under way
  for (;;) {
    told = false;
    lock.unlock();
    if (audio::KnownCaptureDevices(devices, error)) return true;
    lock.lock();
    if (!changed.wait_until(lock, deadline, [&] { return told; })) return false;
  }
}

}  // namespace

QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

Options Parse(const QStringList& arguments, const QString& deviceVariable) {
  QCommandLineParser parser;
  // Qt's own options are single-dash words (-platform, -display); the program's are GNU style.
  // Read as long options, both forms work for every option.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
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
  for (const QString& name : MeasureOptionNames(false))
    if (!MeasureOptionNames(true).contains(name)) parser.addOption(QCommandLineOption(name));

  Options options;
  const bool parsed = parser.parse(arguments);
  if (!parser.unknownOptionNames().isEmpty()) {
    options.action = Action::Refuse;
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
    if (!parser.isSet(measure)) {
      options.action = Action::Refuse;
      options.error = QStringLiteral("'--%1' is an option of --measure").arg(name);
      return options;
    }
    options.measure.insert(name, parser.value(name));
  }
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
  options.device = parser.isSet(device) ? parser.value(device) : deviceVariable;
  options.deviceGiven = parser.isSet(device) || !deviceVariable.isEmpty();
  options.platform = parser.value(platform);
  options.display = parser.value(display);
  return options;
}

QStringList MeasureOptionNames(bool withValue) {
  QStringList names{QStringLiteral("interval"), QStringLiteral("duration"),
                    QStringLiteral("format"),   QStringLiteral("fft"),
                    QStringLiteral("window"),   QStringLiteral("a4"),
                    QStringLiteral("spl-ref"),  QStringLiteral("mic-cal"),
                    QStringLiteral("bands"),    QStringLiteral("band-weighting"),
                    QStringLiteral("serve")};
  if (!withValue) names << QStringLiteral("spectrum") << QStringLiteral("quiet");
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
      "\n"
      "Measuring, with --measure:\n"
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
      "  writing), or when standard output is closed, with status 0.\n"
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
  qsizetype width = 0;
  for (const auto& device : devices) {
    width = std::max(width, QString::fromStdString(device.name).size());
  }
  QString text;
  for (const auto& device : devices) {
    QString line = QString::fromStdString(device.name);
    QString description = QString::fromStdString(device.description);
    if (device.isDefault) description += description.isEmpty() ? "(default)" : " (default)";
    if (!description.isEmpty()) line = line.leftJustified(width) + "  " + description;
    text += line + QLatin1Char('\n');
  }
  return text;
}

QString UnknownDeviceError(const std::vector<audio::DeviceInfo>& devices, const QString& name) {
  QStringList known;
  for (const auto& device : devices) {
    if (QString::fromStdString(device.name) == name) return {};
    known << QString::fromStdString(device.name);
  }
  return QStringLiteral("no capture device '%1'; the sound system offers %2")
      .arg(Echo(name),
           known.isEmpty() ? QStringLiteral("none") : Echo(known.join(QStringLiteral(", "))));
}

Environment Environment::Current() {
  Environment environment;
  environment.qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
  environment.display = qEnvironmentVariable("DISPLAY");
  environment.waylandSet = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
  environment.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
  return environment;
}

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
  if (display.isEmpty()) return false;
  const QByteArray name = display.toLocal8Bit();
  xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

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
        report::Line("cannot list the capture devices: %s", report::Echo(error).c_str());
        return 1;
      }
      Print(stdout, DeviceLines(devices));
      return 0;
    }
  }
  return std::nullopt;
}

bool CheckDisplay(const Options& options) {
  const DisplayPlan plan = PlanDisplay(options, Environment::Current());
  if (!plan.onlyX || XServerAnswers(plan.xDisplay)) return true;
  ReportLine(DisplayError(plan));
  return false;
}

bool ChooseCaptureDevice(const QString& name) {
  if (!name.isEmpty()) {
    std::vector<audio::DeviceInfo> devices;
    if (DevicesAtStart(devices)) {
      const QString problem = UnknownDeviceError(devices, name);
      if (!problem.isEmpty()) {
        ReportLine(problem);
        return false;
      }
    }
  }
  audio::SetCaptureDevice(name.toStdString());
  return true;
}

bool ChooseStartingCaptureDevice(const Options& options, const QString& remembered) {
  if (options.deviceGiven) return ChooseCaptureDevice(options.device);
  audio::SetCaptureDevice(remembered.toStdString());
  return true;
}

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
  for (QByteArray& text : texts_) pointers_.push_back(text.data());
  argc_ = static_cast<int>(texts_.size());
  pointers_.push_back(nullptr);
}

PlatformStartGuard::PlatformStartGuard(const DisplayPlan& plan) {
  g_displayError = DisplayError(plan);
  g_heldMessages.clear();
  g_previousHandler = qInstallMessageHandler(HoldMessage);
}

PlatformStartGuard::~PlatformStartGuard() {
  Started();
}

void PlatformStartGuard::Started() {
  if (!active_) return;
  active_ = false;
  qInstallMessageHandler(g_previousHandler);
  for (const HeldMessage& m : g_heldMessages) {
    const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                     m.function.isNull() ? nullptr : m.function.constData(),
                                     m.category.isNull() ? nullptr : m.category.constData());
    if (g_previousHandler) {
      g_previousHandler(m.type, context, m.text);
    } else {
      qt_message_output(m.type, context, m.text);
    }
  }
  g_heldMessages.clear();
}

}  // namespace cli
