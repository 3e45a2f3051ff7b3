// Vokamir: a live sound analyser. One window; it listens to the sound input until it is closed.
//
// The command line is read before anything of Qt's exists, so that --help, --version and
// --list-devices need no display, and a display or a device that cannot be used ends the program
// with one line on standard error before the window is made. --measure and --calibrate hand the
// command line over to vokamir-measure (cli/HandOver.h), which has no Qt.
#include <QApplication>
#include <QIcon>
#include <QSessionManager>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/Icon.h"
#include "app/MainWindowLink.h"
#include "audio/wave_audio.h"
#include "cli/CommandLine.h"
#include "cli/HandOver.h"
#include "form/UnitMain.h"
#include "headless/StopSignals.h"
#include "settings/Settings.h"

namespace {

// Qt says in a line of its own, at every start, that XDG_RUNTIME_DIR is not set and which folder
// it takes instead. That is no fault of the program's, and not one of its lines: that one notice
// is dropped; every other message goes on to the handler before.
QtMessageHandler g_qtHandler = nullptr;

void DropRuntimeFolderNotice(QtMsgType type, const QMessageLogContext& context,
                             const QString& text) {
  if (type == QtWarningMsg &&
      text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  g_qtHandler(type, context, text);
}

// With no session bus named and none at the user's usual place, libdbus would autolaunch one
// (dbus-launch) for Qt's accessibility bridge, and that bus would outlive the program. An
// address that no transport accepts makes the bridge give up quietly instead.
void KeepDBusFromAutolaunching() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    std::error_code ignored;
    if (std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ignored)) return;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace

int main(int argc, char** argv) {
  headless::HoldStandardDescriptors();
  const cli::Options options =
      cli::Parse(cli::Arguments(argc, argv), qEnvironmentVariable("VOKAMIR_DEVICE"));
  if (const std::optional<int> status = cli::RunWithoutWindow(options)) return *status;
  if (options.action == cli::Action::Measure || options.action == cli::Action::Calibrate)
    return cli::HandOverToMeasureProgram(argv);
  if (!cli::CheckDisplay(options)) return 1;
  if (!cli::ChooseStartingCaptureDevice(options, RememberedInputDevice())) return 2;

  QApplication::setApplicationName(QStringLiteral("vokamir"));
  QApplication::setApplicationVersion(QStringLiteral(VOKAMIR_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("io.github.vokamir.Vokamir"));
  g_qtHandler = qInstallMessageHandler(DropRuntimeFolderNotice);  // Qt's default when none
  cli::QtArguments qtArguments(argv[0], options);
  cli::PlatformStartGuard guard(cli::PlanDisplay(options, cli::Environment::Current()));
  KeepDBusFromAutolaunching();
  QApplication application(qtArguments.argc(), qtArguments.argv());
  guard.Started();

  // A session manager would restart the program with -session, an option it refuses: it asks not
  // to be restarted.
  QObject::connect(
      &application, &QGuiApplication::saveStateRequest, &application,
      [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
  application.setWindowIcon(ApplicationIcon());
  int status;
  {
    TForm1 form;
    analysis::LinkAnalysisWindow(form);
    form.show();
    if (options.analysis) analysis::OpenAnalysisWindow(form);
    status = application.exec();
  }
  // Nothing may call back into the program's state once it is being torn down.
  CloseAllWaveDevices();
  return status;
}
