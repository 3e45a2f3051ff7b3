// Which devices are open: handles are numbers that are never reused, looked up under a lock, so
// a stale or made-up handle is refused instead of followed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/wave_types.h"

namespace wave {

// kMeasure: a measuring stream (audio::MeasureStream), which follows the capture device as
// kInput devices do but is no waveIn device.
enum class Kind { kInput, kOutput, kMeasure };

// An open device as the registry sees it.
class Device {
 public:
  virtual ~Device() = default;
  // Stops the device without telling its owner anything: queued headers are marked done, no
  // message or callback is delivered once this returns.
  virtual void Abandon() = 0;
  // A capture device records from the named capture device (empty: the default) from now on.
  virtual void MoveTo(const std::string& /*name*/) {}
};

std::uint32_t NewHandle();
void Remember(Kind kind, std::uint32_t handle, std::shared_ptr<Device> device);
std::shared_ptr<Device> Find(Kind kind, std::uint32_t handle);
void Forget(Kind kind, std::uint32_t handle);
// Every device of one kind open now.
std::vector<std::shared_ptr<Device>> OpenDevices(Kind kind);
// Takes every device out of the registry and abandons it.
void AbandonAll();

// Runs `call` on the device behind `handle`; a handle that names no open device is refused.
template <typename DeviceType, typename Handle, typename Call>
MMRESULT OnDevice(Kind kind, Handle handle, Call call) {
  auto device =
      std::static_pointer_cast<DeviceType>(Find(kind, static_cast<std::uint32_t>(handle)));
  return device ? call(*device) : MM_INVALID_HANDLE;
}

}  // namespace wave
