// What the waveform audio layer needs from a sound system: raw capture and playback streams in a
// PCM format. The layer does all queueing; a backend only moves bytes, and keeps its streams
// alive across a sound server that goes away and comes back. Which backend the layer uses is
// backend_choice.h; the capture device all streams record from, capture_device.h; the lines a
// backend prints about its sound system, sound_reports.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/pcm.h"

namespace audio {

// Called on the backend's transport thread with the bytes just recorded (whole frames). It must
// only copy and signal: no allocation, no blocking, no lock another thread holds for long.
class CaptureSink {
 public:
  virtual void OnCaptured(const std::uint8_t* data, std::size_t bytes) = 0;
  // Called once when the sound system goes away under a running stream, on a thread of the
  // backend (the transport's, or the one that reopens devices), never after the stream stopped.
  // The stream moves nothing until the sound system is back; then it goes on by itself.
  virtual void OnDeviceLost() {}
  // A float capture stream (Backend::OpenFloatCapture) only: the format of what is recorded from
  // now on, told once each time the stream connects to its device (a start, a return of the sound
  // system, a move), before the first samples of that connection, on the thread that calls
  // OnCaptured or before that thread runs. What follows does not continue what came before.
  virtual void OnFormat(const StreamFormat& /*format*/) {}
  // What is recorded next does not follow what came before: an overrun, a hole in the stream, a
  // move by the sound system. Under the rules of OnCaptured.
  virtual void OnDiscontinuity() {}

 protected:
  ~CaptureSink() = default;
};

// Called on the backend's transport thread to fill `bytes` bytes (whole frames) of output, under
// the same rules as CaptureSink::OnCaptured.
class PlaybackSource {
 public:
  virtual void OnPlay(std::uint8_t* out, std::size_t bytes) = 0;
  // As CaptureSink::OnDeviceLost.
  virtual void OnDeviceLost() {}

 protected:
  ~PlaybackSource() = default;
};

// A stream. Start() never waits for the sound system: a stream whose server does not answer yet
// starts moving once it does. Stop() returns once the sink or source will not be called again,
// and within about a second whatever the sound system does; a playback stream first lets what
// the sound system already holds play out, unless that takes longer (a hung server): then it is
// abandoned. Under- and overruns are never taken for a lost device: each episode of them is one
// line on standard error, with their count.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Stops at once, dropping what the sound system still holds (a program that closes does not
  // play out an endless tone). The same guarantee as Stop.
  virtual void Abort() { Stop(); }
  // A capture stream: records from `device` (empty: the default) from now on, moved by the sound
  // system without a reopen, running or not, and without waiting for it. A device that is not
  // there is captured from once it appears, the default meanwhile. False when the backend cannot
  // move a stream: the layer opens a new one on the device instead.
  virtual bool MoveTo(const std::string& /*device*/) { return false; }
};

// A capture device the sound system offers: its name (what --device takes), a description for
// people, and whether it is the default.
struct DeviceInfo {
  std::string name;
  std::string description;
  bool isDefault = false;
  bool operator==(const DeviceInfo&) const = default;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens (but does not start) a stream on `device` (empty: the default device). On failure
  // returns null and puts a one-line reason into `error`.
  virtual std::unique_ptr<Stream> OpenCapture(const StreamFormat& format, const std::string& device,
                                              CaptureSink& sink, std::string& error) = 0;
  virtual std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackSource& source,
                                               std::string& error) = 0;
  // Opens (but does not start) a capture stream of 32-bit float samples (full scale 1.0) at the
  // device's own rate and with its own channels, on `device` (empty: the default), for
  // measuring. The sink hears the format through OnFormat before any samples; a move to another
  // device connects the stream anew there, in that device's format. On failure returns null and
  // puts a one-line reason into `error`.
  virtual std::unique_ptr<Stream> OpenFloatCapture(const std::string& /*device*/,
                                                   CaptureSink& /*sink*/, std::string& error) {
    error = "the " + Name() + " sound backend cannot record float samples";
    return nullptr;
  }
  // The capture devices, the default marked. False with a one-line reason when none answers.
  virtual bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) = 0;
  // The same, as far as the backend knows without waiting for the sound system: a backend that
  // watches its devices answers from what it saw last (false while it has seen nothing yet).
  // A backend with no server to wait for lists them.
  virtual bool KnownCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) {
    return ListCaptureDevices(devices, error);
  }
  // Whether the backend calls CaptureDevicesChanged() when its devices come and go.
  virtual bool WatchesDevices() const { return false; }
  // A short name for messages: "PulseAudio", "RtAudio", "virtual".
  virtual std::string Name() const = 0;
  // Whether the sound system answers now, as far as the backend knows without asking (a server
  // stopped or hung does not). Never waits.
  virtual bool Answers() const { return true; }
};

}  // namespace audio
