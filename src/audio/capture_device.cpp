#include "audio/capture_device.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/device_registry.h"

namespace audio {
namespace {

struct Choice {
  std::mutex mutex;
  std::string name;
  // Whoever watches the capture devices. Its own lock, held while one is called, so that a
  // watch that goes away never misses a call under way; calls only post and return.
  std::mutex watchMutex;
  std::map<std::uint64_t, std::function<void()>> watches;
  std::uint64_t nextWatch = 1;
};

Choice& Chosen() {
  static Choice* choice = new Choice;  // outlives every static that might close a device
  return *choice;
}

class Watch final : public DeviceWatch {
 public:
  explicit Watch(std::uint64_t id) : id_(id) {}
  ~Watch() override {
    Choice& c = Chosen();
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
    Choice& c = Chosen();
    std::lock_guard lock(c.mutex);
    c.name = name;
    inputs = wave::OpenDevices(wave::Kind::kInput);
    for (auto& measuring : wave::OpenDevices(wave::Kind::kMeasure)) inputs.push_back(measuring);
  }
  // Moved outside the lock: a backend that cannot move a stream opens another one.
  for (const auto& device : inputs) device->MoveTo(name);
}

std::string CaptureDevice() {
  Choice& c = Chosen();
  std::lock_guard lock(c.mutex);
  return c.name;
}

std::unique_ptr<DeviceWatch> WatchCaptureDevices(std::function<void()> changed) {
  Choice& c = Chosen();
  std::lock_guard lock(c.watchMutex);
  const std::uint64_t id = c.nextWatch++;
  c.watches.emplace(id, std::move(changed));
  return std::make_unique<Watch>(id);
}

void CaptureDevicesChanged() {
  Choice& c = Chosen();
  std::lock_guard lock(c.watchMutex);
  for (const auto& [id, changed] : c.watches) changed();
}

}  // namespace audio
