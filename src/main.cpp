// Vokamir: a live sound analyser. One window; it listens to the default sound input until it is
// closed.
#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "UnitMain.h"
#include "audio/wave_audio.h"

QIcon ApplicationIcon();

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
  KeepDBusFromAutolaunching();
  QApplication application(argc, argv);
  application.setWindowIcon(ApplicationIcon());
  int status;
  {
    TForm1 form;
    form.show();
    status = application.exec();
  }
  // Nothing may call back into the program's state once it is being torn down.
  CloseAllWaveDevices();
  return status;
}
