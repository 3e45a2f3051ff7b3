#include "audio/capture_device.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/device_registry.h"

namespace audio {
namespace {

struct DeviceChoice {
  std::mutex mutex;
  std::string name;
  // Whoever watches the capture devices. Its own lock, held while one is called, so that a
  // watch that goes away never misses a call under way; calls only post and return.
  std::mutex watchMutex;
  std::map<std::uint64_t, std::function<void()>> watches;
  std::uint64_t nextWatch = 1;
};

DeviceChoice& ChosenDevice() {
  static DeviceChoice* choice =
      new DeviceChoice;  // outlives every static that might close a device
  return *choice;
}

class Watch final : public DeviceWatch {
 public:
  explicit Watch(std::uint64_t id) : id_(id) {}
  ~Watch() override {
    DeviceChoice& c = ChosenDevice();
    std::lock_guard lock(c.watchMutex);
    c.watches.erase(id_);
  }

 private:
  const std::uint64_t id_;
};

}  // namespace

void SetCaptureDevice(std::string name) {
  std::vector<std::shared_ptr<wave::Device>> inputs;
  {
    DeviceChoice& c = ChosenDevice();
    std::lock_guard lock(c.mutex);
    c.name = name;
    // The window's capture and every measuring stream follow the choice.
    inputs = wave::OpenDevices(wave::Kind::kInput);
    for (auto& device : wave::OpenDevices(wave::Kind::kMeasure))
      inputs.push_back(std::move(device));
  }
  // Moved outside the lock: a backend that cannot move a stream opens another one.
  for (const auto& device : inputs) device->MoveTo(name);
}

std::string CaptureDevice() {
  DeviceChoice& c = ChosenDevice();
  std::lock_guard lock(c.mutex);
  return c.name;
}

std::unique_ptr<DeviceWatch> WatchCaptureDevices(std::function<void()> changed) {
  DeviceChoice& c = ChosenDevice();
  std::lock_guard lock(c.watchMutex);
  const std::uint64_t id = c.nextWatch++;
  c.watches.emplace(id, std::move(changed));
  return std::make_unique<Watch>(id);
}

void CaptureDevicesChanged() {
  DeviceChoice& c = ChosenDevice();
  std::lock_guard lock(c.watchMutex);
  for (const auto& [id, changed] : c.watches) changed();
}

}  // namespace audio
