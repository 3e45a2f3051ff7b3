// What the waveform audio layer needs from a sound system: raw capture and playback streams in a
// PCM format. The layer does all queueing; a backend only moves bytes, and keeps its streams
// alive across a sound server that goes away and comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The capture devices of the current backend. False, with a one-line reason in `error`, when no
// sound system answers.
bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error);
// The same without waiting for the sound system (see Backend::KnownCaptureDevices).
bool KnownCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error);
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

// The pair of lines about a chosen capture device that is not there: printed when capture falls
// back to the default, and when it goes back to the chosen device. Each once per change.
void ReportCaptureDeviceMissing(const std::string& name);
void ReportCaptureDeviceBack(const std::string& name);

// The backend the layer uses for devices opened from now on. Until one is set, the first use
// picks the default: the native PulseAudio backend when a server takes the connection (answering
// or not: the choice waits for the socket, never for the server), else RtAudio.
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> CurrentBackend();
// Null, with a one-line reason, when no PulseAudio-protocol server takes the connection.
std::shared_ptr<Backend> MakePulseBackend(std::string& error);
std::shared_ptr<Backend> MakeRtAudioBackend();

// The program's one pair of lines about its sound system going away and coming back, whichever
// backend and however many streams notice it: each is printed only on a change of state. A
// server that has not answered since the program started is "not answering yet" instead of lost.
void ReportSoundSystemLost(const std::string& why);
void ReportSoundSystemNotAnswering();
void ReportSoundSystemBack();

}  // namespace audio
