// The capture device every capture stream records from, chosen by name, and the watches that
// hear when the sound system's capture devices come and go.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace audio {

// The capture device, by name (empty for the default device): every capture device open now
// moves to it at once, and every one opened from now on opens on it. A name the sound system
// does not offer is captured from once it appears; the default meanwhile, said in one line.
void SetCaptureDevice(std::string name);
std::string CaptureDevice();

// Watching the capture devices come and go: `changed` is called, on some thread of the layer,
// whenever the backend's list may have changed, for as long as the returned object lives; it must
// not block (post a notification and return). Destroying the object waits for a call under way.
// Only backends that watch their devices (Backend::WatchesDevices) call it.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};
std::unique_ptr<DeviceWatch> WatchCaptureDevices(std::function<void()> changed);
// Called by a backend, from any thread, when its capture devices may have changed.
void CaptureDevicesChanged();

}  // namespace audio
