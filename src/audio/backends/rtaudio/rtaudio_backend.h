// The RtAudio backend with the one seam its tests need: what it sees of RtAudio's input devices.
// No device can be plugged in or out of ALSA on a test machine; a test renames or hides the
// devices RtAudio lists, and so makes a chosen device come and go over a real stream.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/backend.h"

namespace audio {

// An input device as RtAudio numbers it on one of its APIs.
struct RtAudioInput {
  unsigned id = 0;  // RtAudio's device number
  std::string name;
  bool isDefault = false;
};

// Given the input devices RtAudio lists on an API, the ones the backend sees. Called on any
// thread: the caller's, and the one that looks for a chosen device that is not there.
using RtAudioInputView = std::function<std::vector<RtAudioInput>(std::vector<RtAudioInput>)>;

// MakeRtAudioBackend() with `view` between RtAudio's lists and the backend (none: as listed).
std::shared_ptr<Backend> MakeRtAudioBackend(RtAudioInputView view);

}  // namespace audio
