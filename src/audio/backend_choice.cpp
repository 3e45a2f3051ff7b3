#include "audio/backend_choice.h"

#include <mutex>
#include <utility>

namespace audio {
namespace {

struct Choice {
  std::mutex mutex;
  std::shared_ptr<Backend> backend;
};

Choice& Chosen() {
  static Choice* choice = new Choice;  // outlives every static that might close a device
  return *choice;
}

}  // namespace

void SetBackend(std::shared_ptr<Backend> backend) {
  Choice& c = Chosen();
  std::lock_guard lock(c.mutex);
  c.backend = std::move(backend);
}

std::shared_ptr<Backend> CurrentBackend() {
  Choice& c = Chosen();
  {
    std::lock_guard lock(c.mutex);
    if (c.backend) return c.backend;
  }
  // Chosen outside the lock: reaching the server's socket may take a moment (never longer than
  // the PulseAudio backend's kSocketDeadline), and other calls must not wait on it.
  std::string error;
  std::shared_ptr<Backend> chosen = MakePulseBackend(error);
  if (!chosen) chosen = MakeRtAudioBackend();
  std::lock_guard lock(c.mutex);
  if (!c.backend) c.backend = std::move(chosen);
  return c.backend;
}

bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) {
  devices.clear();
  return CurrentBackend()->ListCaptureDevices(devices, error);
}

bool KnownCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) {
  devices.clear();
  return CurrentBackend()->KnownCaptureDevices(devices, error);
}

}  // namespace audio
