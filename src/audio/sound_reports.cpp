#include "audio/sound_reports.h"

#include <mutex>
#include <utility>

#include "platform/Report.h"

namespace audio {
namespace {

// Its own lock: the transport threads report with their own locks held, and nothing may wait on
// them while holding this.
struct Reports {
  std::mutex mutex;
  enum class Sound { kWorks, kLost, kNotAnswering } sound = Sound::kWorks;
  // The chosen capture device that was not there when last said.
  std::string missingDevice;
};

Reports& Said() {
  static Reports* reports = new Reports;  // outlives every static that might close a device
  return *reports;
}

}  // namespace

void ReportCaptureDeviceMissing(const std::string& name) {
  Reports& r = Said();
  std::lock_guard lock(r.mutex);
  if (r.missingDevice == name) return;
  r.missingDevice = name;
  report::Line("the input device '%s' is not there; capturing from the default input until it is",
               report::Echo(name).c_str());
}

void ReportCaptureDeviceBack(const std::string& name) {
  Reports& r = Said();
  std::lock_guard lock(r.mutex);
  if (r.missingDevice.empty()) return;
  const bool same = r.missingDevice == name;
  r.missingDevice.clear();
  if (same) report::Line("the input device '%s' is back", report::Echo(name).c_str());
}

void ReportSoundSystemLost(const std::string& why) {
  Reports& r = Said();
  std::lock_guard lock(r.mutex);
  if (r.sound != Reports::Sound::kWorks) return;
  r.sound = Reports::Sound::kLost;
  report::Line("the sound system stopped working (%s); waiting for it to return",
               report::Echo(why).c_str());
}

void ReportSoundSystemNotAnswering() {
  Reports& r = Said();
  std::lock_guard lock(r.mutex);
  if (r.sound != Reports::Sound::kWorks) return;
  r.sound = Reports::Sound::kNotAnswering;
  report::Line("the sound server does not answer yet; capture and the tones start once it does");
}

void ReportSoundSystemBack() {
  Reports& r = Said();
  std::lock_guard lock(r.mutex);
  const Reports::Sound was = std::exchange(r.sound, Reports::Sound::kWorks);
  if (was == Reports::Sound::kLost) {
    report::Line("the sound system works again");
  } else if (was == Reports::Sound::kNotAnswering) {
    report::Line("the sound server answers now");
  }
}

}  // namespace audio

namespace wave {

void ReportOpenFailure(const char* what, const std::string& reason) {
  report::Line("cannot open the sound %s: %s", what, report::Echo(reason).c_str());
}

}  // namespace wave
