// Which backend the layer opens its devices on, and the capture devices that backend offers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/backend.h"

namespace audio {

// The backend the layer uses for devices opened from now on. Until one is set, the first use
// picks the default: the native PulseAudio backend when a server takes the connection (answering
// or not: the choice waits for the socket, never for the server), else RtAudio.
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> CurrentBackend();
// Null, with a one-line reason, when no PulseAudio-protocol server takes the connection.
std::shared_ptr<Backend> MakePulseBackend(std::string& error);
std::shared_ptr<Backend> MakeRtAudioBackend();

// The capture devices of the current backend. False, with a one-line reason in `error`, when no
// sound system answers.
bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error);
// The same without waiting for the sound system (see Backend::KnownCaptureDevices).
bool KnownCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error);

}  // namespace audio
