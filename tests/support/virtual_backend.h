// An in-process sound device for tests: the test pushes what the microphone hears and pulls
// what the speaker plays, on its own thread and at its own pace, so every run is the same.
//
// Threads: the sink or source of a stream is called on the thread that calls PushCapture or
// PullPlayback, with that stream's lock held, one call at a time; with SetRealtimePlayback on,
// each running playback stream has a pacer thread of its own as well, started by Start and
// joined by Stop, which pulls 10 ms every 10 ms under the same lock. OnDeviceLost is called on
// the thread that calls LoseDevices, without any lock.
//
// Float capture streams (OpenFloatCapture, the measuring path) are fed apart from the others:
// PushFloat hands float samples to them, PushCapture bytes to the others. Each tells its sink
// the device's float format (SetFloatFormat) when it starts and again whenever it connects anew:
// when the format changes and when the devices come back after LoseDevices. OnFormat and
// OnDiscontinuity are called on the caller's thread, with the stream's lock held. The backend's own
// lists are under its mutex_; no lock is held while another is taken but a stream's inside the
// backend's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"  // a test installs the device with audio::SetBackend

namespace audio {

class VirtualBackend final : public Backend {
 public:
  struct Playback {
    StreamFormat format;
    std::vector<std::uint8_t> bytes;  // everything pulled from the stream so far
    bool running = false;
  };

  ~VirtualBackend() override;

  std::unique_ptr<Stream> OpenCapture(const StreamFormat& format, const std::string& device,
                                      CaptureSink& sink, std::string& error) override;
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackSource& source,
                                       std::string& error) override;
  std::unique_ptr<Stream> OpenFloatCapture(const std::string& device, CaptureSink& sink,
                                           std::string& error) override;
  bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) override;
  std::string Name() const override { return "virtual"; }
  // Its devices are what SetCaptureDevices says; each change is told to the layer's watches.
  bool WatchesDevices() const override { return true; }

  // While set, every open fails as if there were no sound server.
  void SetNoDevice(bool none);
  // The devices ListCaptureDevices reports (none: it fails as with no sound system). The layer's
  // device watches are told, on the caller's thread.
  void SetCaptureDevices(std::vector<DeviceInfo> devices);
  // The sound server goes away under every running stream: each tells its sink or source once
  // and moves nothing until RestoreDevices, as a real backend's streams do.
  void LoseDevices();
  // The sound server is back: every lost stream that was running runs again.
  void RestoreDevices();
  // Hands `bytes` to every running capture stream, on the caller's thread. Returns how many
  // streams took them.
  int PushCapture(std::span<const std::uint8_t> bytes);
  // Pulls `bytes` (whole frames) from the newest running playback stream, on the caller's
  // thread; empty when none runs.
  std::vector<std::uint8_t> PullPlayback(std::size_t bytes);
  // While set, each running playback stream is pulled by a thread of its own at the stream's
  // real rate, 10 ms at a time.
  void SetRealtimePlayback(bool on);

  // The float format of the device (48000 Hz, 2 channels until set): running float streams
  // connect anew in it, as after a move to a device with another rate.
  void SetFloatFormat(const StreamFormat& format);
  // Hands interleaved samples (whole frames of the float format) to every running float capture
  // stream, on the caller's thread. Returns how many streams took them.
  int PushFloat(std::span<const float> samples);
  // An overrun: every running float capture stream tells its sink that what comes next does not
  // follow.
  void Discontinuity();
  // The device asked for at each float open.
  std::vector<std::string> FloatCaptureDeviceNames() const;

  std::vector<StreamFormat> CaptureFormats() const;     // of every capture stream opened
  std::vector<std::string> CaptureDeviceNames() const;  // the device asked for at each open
  std::vector<Playback> Playbacks() const;              // every playback stream opened, in order

  class VirtualStream;

 private:
  mutable std::mutex mutex_;
  bool noDevice_ = false;
  bool realtime_ = false;
  std::vector<StreamFormat> captureFormats_;
  std::vector<std::string> captureDeviceNames_;
  StreamFormat floatFormat_{48000, 2, pcm::kFloatBits};
  std::vector<std::string> floatDeviceNames_;
  std::vector<std::shared_ptr<VirtualStream>> floats_;
  std::vector<DeviceInfo> devices_;
  std::vector<std::shared_ptr<VirtualStream>> captures_;
  std::vector<std::shared_ptr<VirtualStream>> playbacks_;
};

}  // namespace audio
