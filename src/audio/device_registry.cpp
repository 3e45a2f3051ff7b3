#include "audio/device_registry.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace wave {
namespace {

struct Registry {
  std::mutex mutex;
  std::uint32_t next = 1;
  std::map<std::pair<Kind, std::uint32_t>, std::shared_ptr<Device>> devices;
  std::shared_ptr<audio::Backend> backend;
  std::string captureDevice;
  // Its own lock: the transport threads report with their own locks held, and nothing may wait
  // on them while holding this.
  std::mutex reportMutex;
  enum class Sound { kWorks, kLost, kNotAnswering } sound = Sound::kWorks;
  // The chosen capture device that was not there when last said (under reportMutex).
  std::string missingDevice;
  // Whoever watches the capture devices. Its own lock, held while one is called, so that a
  // watch that goes away never misses a call under way; calls only post and return.
  std::mutex watchMutex;
  std::map<std::uint64_t, std::function<void()>> watches;
  std::uint64_t nextWatch = 1;
};

Registry& Devices() {
  static Registry* registry = new Registry;  // outlives every static that might close a device
  return *registry;
}

}  // namespace

std::uint32_t NewHandle() {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  return r.next++;
}

void Remember(Kind kind, std::uint32_t handle, std::shared_ptr<Device> device) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  r.devices.emplace(std::pair{kind, handle}, std::move(device));
}

std::shared_ptr<Device> Find(Kind kind, std::uint32_t handle) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  auto it = r.devices.find({kind, handle});
  return it == r.devices.end() ? nullptr : it->second;
}

void Forget(Kind kind, std::uint32_t handle) {
  std::shared_ptr<Device> device;  // let go of after the lock: a device may close as it goes
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  if (auto it = r.devices.find({kind, handle}); it != r.devices.end()) {
    device = std::move(it->second);
    r.devices.erase(it);
  }
}

void AbandonAll() {
  std::map<std::pair<Kind, std::uint32_t>, std::shared_ptr<Device>> devices;
  {
    Registry& r = Devices();
    std::lock_guard lock(r.mutex);
    devices.swap(r.devices);
  }
  for (auto& [id, device] : devices) device->Abandon();
}

bool ToStreamFormat(const WAVEFORMATEX* format, audio::StreamFormat& out) {
  if (format == nullptr || !IsRunnablePcm(*format)) return false;
  out = {format->nSamplesPerSec, format->nChannels, format->wBitsPerSample};
  return true;
}

MMRESULT CheckOpen(UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD flags,
                   DWORD callbackKind, audio::StreamFormat& stream) {
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MM_BAD_DEVICE_ID;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if ((kind != callbackKind && kind != CALLBACK_NULL) || (flags & ~CALLBACK_TYPEMASK))
    return MM_INVALID_FLAG;
  if (kind == callbackKind && callback == 0) return MM_INVALID_PARAM;
  if (!ToStreamFormat(format, stream)) return MM_BAD_FORMAT;
  return MM_OK;
}

void ReportOpenFailure(const char* what, const std::string& reason) {
  std::fprintf(stderr, "vokamir: cannot open the sound %s: %s\n", what, reason.c_str());
}

}  // namespace wave

namespace audio {

void SetBackend(std::shared_ptr<Backend> backend) {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.mutex);
  r.backend = std::move(backend);
}

std::shared_ptr<Backend> CurrentBackend() {
  wave::Registry& r = wave::Devices();
  {
    std::lock_guard lock(r.mutex);
    if (r.backend) return r.backend;
  }
  // Chosen outside the lock: reaching the server's socket may take a moment (never longer than
  // the PulseAudio backend's kSocketDeadline), and other calls must not wait on it.
  std::string error;
  std::shared_ptr<Backend> chosen = MakePulseBackend(error);
  if (!chosen) chosen = MakeRtAudioBackend();
  std::lock_guard lock(r.mutex);
  if (!r.backend) r.backend = std::move(chosen);
  return r.backend;
}

bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) {
  devices.clear();
  return CurrentBackend()->ListCaptureDevices(devices, error);
}

bool KnownCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) {
  devices.clear();
  return CurrentBackend()->KnownCaptureDevices(devices, error);
}

void SetCaptureDevice(std::string name) {
  std::vector<std::shared_ptr<wave::Device>> inputs;
  {
    wave::Registry& r = wave::Devices();
    std::lock_guard lock(r.mutex);
    r.captureDevice = name;
    for (const auto& [id, device] : r.devices)
      if (id.first != wave::Kind::kOutput) inputs.push_back(device);
  }
  // Moved outside the lock: a backend that cannot move a stream opens another one.
  for (const auto& device : inputs) device->MoveTo(name);
}

std::string CaptureDevice() {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.mutex);
  return r.captureDevice;
}

namespace {

class Watch final : public DeviceWatch {
 public:
  explicit Watch(std::uint64_t id) : id_(id) {}
  ~Watch() override {
    wave::Registry& r = wave::Devices();
    std::lock_guard lock(r.watchMutex);
    r.watches.erase(id_);
  }

 private:
  const std::uint64_t id_;
};

}  // namespace

std::unique_ptr<DeviceWatch> WatchCaptureDevices(std::function<void()> changed) {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.watchMutex);
  const std::uint64_t id = r.nextWatch++;
  r.watches.emplace(id, std::move(changed));
  return std::make_unique<Watch>(id);
}

void CaptureDevicesChanged() {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.watchMutex);
  for (const auto& [id, changed] : r.watches) changed();
}

void ReportCaptureDeviceMissing(const std::string& name) {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.reportMutex);
  if (r.missingDevice == name) return;
  r.missingDevice = name;
  std::fprintf(stderr,
               "vokamir: the input device '%s' is not there; capturing from the default input "
               "until it is\n",
               name.c_str());
}

void ReportCaptureDeviceBack(const std::string& name) {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.reportMutex);
  if (r.missingDevice.empty()) return;
  const bool same = r.missingDevice == name;
  r.missingDevice.clear();
  if (same) std::fprintf(stderr, "vokamir: the input device '%s' is back\n", name.c_str());
}

void ReportSoundSystemLost(const std::string& why) {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.reportMutex);
  if (r.sound != wave::Registry::Sound::kWorks) return;
  r.sound = wave::Registry::Sound::kLost;
  std::fprintf(stderr, "vokamir: the sound system stopped working (%s); waiting for it to return\n",
               why.c_str());
}

void ReportSoundSystemNotAnswering() {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.reportMutex);
  if (r.sound != wave::Registry::Sound::kWorks) return;
  r.sound = wave::Registry::Sound::kNotAnswering;
  std::fprintf(stderr,
               "vokamir: the sound server does not answer yet; capture and the tones start once it "
               "does\n");
}

void ReportSoundSystemBack() {
  wave::Registry& r = wave::Devices();
  std::lock_guard lock(r.reportMutex);
  const wave::Registry::Sound was = std::exchange(r.sound, wave::Registry::Sound::kWorks);
  if (was == wave::Registry::Sound::kLost) {
    std::fprintf(stderr, "vokamir: the sound system works again\n");
  } else if (was == wave::Registry::Sound::kNotAnswering) {
    std::fprintf(stderr, "vokamir: the sound server answers now\n");
  }
}

}  // namespace audio
