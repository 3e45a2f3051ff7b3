#include "audio/device_registry.h"

#include <map>
#include <mutex>
#include <utility>

#include "audio/wave_audio.h"

namespace wave {
namespace {

struct Registry {
  std::mutex mutex;
  std::uint32_t next = 1;
  std::map<std::pair<Kind, std::uint32_t>, std::shared_ptr<Device>> devices;
};

Registry& Devices() {
  static Registry* registry = new Registry;  // outlives every static that might close a device
  return *registry;
}

}  // namespace

// Inputs and outputs draw from the same counter: an input opened first gets 1, an output opened
// next gets 2.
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

// The returned pointer shares ownership, so the device outlives a Forget on another thread while
// the caller still uses it. The kind is part of the key: an output's handle looked up as an input
// gives null.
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
    // Moved out first: erasing an entry that still owned the device could run its destructor under
    // the lock.
    device = std::move(it->second);
    r.devices.erase(it);
  }
}

std::vector<std::shared_ptr<Device>> OpenDevices(Kind kind) {
  std::vector<std::shared_ptr<Device>> found;
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  for (const auto& [id, device] : r.devices)
    if (id.first == kind) found.push_back(device);
  return found;
}

// The swap empties the registry in one step, so Find no longer gives these devices, and Abandon
// runs without the lock and may itself call Find or Forget.
void AbandonAll() {
  std::map<std::pair<Kind, std::uint32_t>, std::shared_ptr<Device>> devices;
  {
    Registry& r = Devices();
    std::lock_guard lock(r.mutex);
    devices.swap(r.devices);
  }
  for (auto& [id, device] : devices) device->Abandon();
}

}  // namespace wave

// The layer's shutdown, for inputs and outputs alike: it belongs with the registry it empties.
void CloseAllWaveDevices() {
  wave::AbandonAll();
}
