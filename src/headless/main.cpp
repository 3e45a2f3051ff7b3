// vokamir-measure: Vokamir's measurements with no window and no Qt. The measuring command of
// `vokamir --measure` and `vokamir --calibrate`, which hand their command line over to it, and a
// program of its own for a measuring station (a systemd service serving the metrics).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/backend_choice.h"
#include "headless/Calibrate.h"
#include "headless/MeasureCommand.h"
#include "headless/MeasureLine.h"
#include "headless/StopSignals.h"
#include "platform/Report.h"
#include "settings/Store.h"

namespace {

int Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  headless::HoldStandardDescriptors();
  const char* variable = std::getenv("VOKAMIR_DEVICE");
  const headless::MeasureLine line = headless::ParseMeasureLine(
      std::vector<std::string>(argv, argv + argc), variable != nullptr ? variable : "");
  switch (line.action) {
    case headless::Action::Help:
      return Print(headless::HelpText());
    case headless::Action::Version:
      return Print(headless::VersionText());
    case headless::Action::Refuse:
      report::Line("%s", line.error.c_str());
      report::Line("%s", headless::UsageLine().c_str());
      return 2;
    case headless::Action::ListDevices: {
      std::vector<audio::DeviceInfo> devices;
      std::string error;
      if (!audio::ListCaptureDevices(devices, error)) {
        report::Line("cannot list the capture devices: %s", report::Echo(error).c_str());
        return 1;
      }
      return Print(headless::DeviceLines(devices));
    }
    case headless::Action::Calibrate:
      return headless::RunCalibrateCommand(line, settings::RememberedInputDevice());
    case headless::Action::Measure:
      break;
  }
  return headless::RunMeasureCommand(line, settings::RememberedInputDevice());
}
