// Vokamir: a live sound analyser. One window; it listens to the sound input until it is closed.
//
// The command line is read before anything of Qt's exists, so that --help, --version,
// --list-devices and --measure need no display, and a display or a device that cannot be used
// ends the program with one line on standard error before the window is made.
#include <QApplication>
#include <QIcon>
#include <QSessionManager>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/Icon.h"
#include "app/MainWindowLink.h"
#include "audio/wave_audio.h"
#include "cli/Calibrate.h"
#include "cli/CommandLine.h"
#include "cli/MeasureCommand.h"
#include "form/UnitMain.h"
#include "settings/Settings.h"

namespace {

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
  const cli::Options options =
      cli::Parse(cli::Arguments(argc, argv), qEnvironmentVariable("VOKAMIR_DEVICE"));
  if (const std::optional<int> status = cli::RunWithoutWindow(options)) return *status;
  if (options.action == cli::Action::Measure)
    return cli::RunMeasureCommand(options, RememberedInputDevice());
  if (options.action == cli::Action::Calibrate)
    return cli::RunCalibrateCommand(options, RememberedInputDevice());
  if (!cli::CheckDisplay(options)) return 1;
  if (!cli::ChooseStartingCaptureDevice(options, RememberedInputDevice())) return 2;

  QApplication::setApplicationName(QStringLiteral("vokamir"));
  QApplication::setApplicationVersion(QStringLiteral(VOKAMIR_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("io.github.vokamir.Vokamir"));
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
