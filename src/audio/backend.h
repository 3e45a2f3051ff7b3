// What the waveform audio layer needs from a sound system: raw capture and playback streams in a
// PCM format. The layer does all queueing; a backend only moves bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {

// Interleaved PCM: 8-bit samples are unsigned (midpoint 128), 16-bit ones signed little-endian.
struct StreamFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bitsPerSample = 0;
  std::size_t FrameBytes() const { return std::size_t{channels} * (bitsPerSample / 8u); }
  bool operator==(const StreamFormat&) const = default;
};

// Called on the backend's real-time thread with the bytes just recorded (whole frames).
class CaptureSink {
 public:
  virtual void OnCaptured(const std::uint8_t* data, std::size_t bytes) = 0;
  // Called once, on the real-time thread, when the device stops working under a running stream
  // (its sound server went away, the card was unplugged). The stream delivers nothing more;
  // opening a new one is how to get the device back.
  virtual void OnDeviceLost() {}

 protected:
  ~CaptureSink() = default;
};

// Called on the backend's real-time thread to fill `bytes` bytes (whole frames) of output.
class PlaybackSource {
 public:
  virtual void OnPlay(std::uint8_t* out, std::size_t bytes) = 0;
  // As CaptureSink::OnDeviceLost.
  virtual void OnDeviceLost() {}

 protected:
  ~PlaybackSource() = default;
};

// A running stream. Stop() returns only once the sink or source will not be called again; for
// playback it first lets what the device already holds play out (Drain) unless Abort is asked.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Seconds of audio between the source and the listener (0 when unknown).
  virtual double OutputLatencySeconds() const { return 0.0; }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens (but does not start) a stream on the default device. On failure returns null and puts
  // a one-line reason into `error`.
  virtual std::unique_ptr<Stream> OpenCapture(const StreamFormat& format, CaptureSink& sink,
                                              std::string& error) = 0;
  virtual std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackSource& source,
                                               std::string& error) = 0;
};

// A capture device the sound system offers: its name (what --device takes), a description for
// people, and whether it is the default.
struct DeviceInfo {
  std::string name;
  std::string description;
  bool isDefault = false;
  bool operator==(const DeviceInfo&) const = default;
};

// The capture devices of the current backend. False, with a one-line reason in `error`, when no
// sound system answers.
bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error);
// The capture device that opens from now on, by name; empty for the default device.
void SetCaptureDevice(std::string name);
std::string CaptureDevice();

// The backend the layer uses for devices opened from now on. The default is RtAudio.
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> CurrentBackend();
std::shared_ptr<Backend> MakeRtAudioBackend();

}  // namespace audio
