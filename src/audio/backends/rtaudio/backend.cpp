// The RtAudio backend the layer holds, and what RtAudio lists: the APIs to try, in order, and
// their input devices as the tests' view lets the backend see them (rtaudio_backend.h).
//
// The backend shares no state between threads of its own: its streams (rtaudio_internal.h) and
// its reviver (audio/reviver.h) keep theirs. What is here runs on the caller's threads, but for
// ApiOrder and Inputs, which the reviver thread also calls while it looks for a chosen device.
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/backend_choice.h"
#include "audio/backends/rtaudio/rtaudio_backend.h"
#include "audio/backends/rtaudio/rtaudio_internal.h"

namespace audio {
namespace rtaudio {
namespace {

// libasound's error hook, ignoring everything.
void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// With no sound card, libasound itself prints several lines of configuration errors to standard
// error for every probe. RtAudio loads libasound, so its error hook is found at run time without
// linking to it; a hook that ignores everything keeps the console to the layer's own one line.
void SilenceAlsaLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (void* symbol = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")) {
      reinterpret_cast<SetHandler>(symbol)(&QuietAlsaHandler);
    }
  });
}

// The APIs to try, in order.
std::vector<RtAudio::Api> ApiOrder() {
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  const auto has = [&compiled](RtAudio::Api api) {
    return std::find(compiled.begin(), compiled.end(), api) != compiled.end();
  };
  std::vector<RtAudio::Api> order;
  // PulseAudio has a backend of its own; RtAudio is what remains when it does not answer.
  if (has(RtAudio::LINUX_ALSA)) order.push_back(RtAudio::LINUX_ALSA);
  if (order.empty()) {
    // Another platform (or a Linux build without ALSA): RtAudio's own order, JACK last.
    for (RtAudio::Api api : compiled) {
      if (api != RtAudio::UNIX_JACK && api != RtAudio::RTAUDIO_DUMMY && api != RtAudio::LINUX_PULSE)
        order.push_back(api);
    }
    if (has(RtAudio::UNIX_JACK)) order.push_back(RtAudio::UNIX_JACK);
  }
  return order;
}

// The input devices RtAudio lists on `audio`'s API, as `view` lets the backend see them; throws
// RtAudioError as RtAudio does.
std::vector<RtAudioInput> Inputs(RtAudio& audio, const RtAudioInputView& view) {
  std::vector<RtAudioInput> inputs;
  const unsigned count = audio.getDeviceCount();
  const unsigned fallback = count > 0 ? audio.getDefaultInputDevice() : 0;
  for (unsigned i = 0; i < count; ++i) {
    const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
    if (!info.probed || info.inputChannels == 0) continue;
    inputs.push_back({i, info.name, info.isDefaultInput || i == fallback});
  }
  return view ? view(std::move(inputs)) : inputs;
}

namespace {

// What the layer holds: closing it takes the stream out of the reviver's hands.
class StreamHandle final : public Stream {
 public:
  explicit StreamHandle(std::shared_ptr<RtAudioStream> stream) : stream_(std::move(stream)) {}
  ~StreamHandle() override { stream_->Close(); }
  bool Start() override { return stream_->Start(); }
  void Stop() override { stream_->Stop(true); }
  void Abort() override { stream_->Stop(false); }

 private:
  const std::shared_ptr<RtAudioStream> stream_;
};

class RtAudioBackend final : public Backend {
 public:
  explicit RtAudioBackend(RtAudioInputView view) : view_(std::move(view)) {}

  std::unique_ptr<Stream> OpenCapture(const StreamFormat& format, const std::string& device,
                                      CaptureSink& sink, std::string& error) override {
    return Open(format, device, &sink, nullptr, error);
  }
  std::unique_ptr<Stream> OpenFloatCapture(const std::string& device, CaptureSink& sink,
                                           std::string& error) override {
    return Open({0, 0, pcm::kFloatBits}, device, &sink, nullptr, error);
  }
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackSource& source,
                                       std::string& error) override {
    return Open(format, std::string(), nullptr, &source, error);
  }

  // What RtAudio can tell: the input devices of the first API that has any, by name.
  bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) override {
    SilenceAlsaLibrary();
    for (RtAudio::Api api : ApiOrder()) {
      try {
        RtAudio audio(api);
        audio.showWarnings(false);
        for (const RtAudioInput& input : Inputs(audio, view_))
          devices.push_back(
              {input.name, RtAudio::getApiDisplayName(api) + " input", input.isDefault});
        if (!devices.empty()) return true;
      } catch (const RtAudioError&) {
      }
    }
    error = "no PulseAudio server answers and no other sound system has an input device";
    return false;
  }
  std::string Name() const override { return "RtAudio"; }

 private:
  std::unique_ptr<Stream> Open(const StreamFormat& format, const std::string& device,
                               CaptureSink* sink, PlaybackSource* source, std::string& error) {
    auto stream = std::make_shared<RtAudioStream>(format, device, sink, source, reviver_, view_);
    if (!stream->Open(error)) return nullptr;
    reviver_->Register(stream);
    return std::make_unique<StreamHandle>(std::move(stream));
  }

  const RtAudioInputView view_;
  const std::shared_ptr<Reviver> reviver_ = std::make_shared<Reviver>();
};

}  // namespace
}  // namespace rtaudio

std::shared_ptr<Backend> MakeRtAudioBackend() {
  return MakeRtAudioBackend(nullptr);
}

std::shared_ptr<Backend> MakeRtAudioBackend(RtAudioInputView view) {
  return std::make_shared<rtaudio::RtAudioBackend>(std::move(view));
}

}  // namespace audio
