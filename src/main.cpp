// Vokamir: a live sound analyser. One window; it listens to the default sound input until it is
// closed.
#include <QApplication>
#include <QIcon>

#include "UnitMain.h"
#include "audio/wave_audio.h"

QIcon ApplicationIcon();

int main(int argc, char** argv) {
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
