// An in-process sound device for tests: the test pushes what the microphone hears and pulls
// what the speaker plays, on its own thread and at its own pace, so every run is the same.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/backend.h"

namespace audio {

class VirtualBackend final : public Backend {
 public:
  struct Playback {
    StreamFormat format;
    std::vector<std::uint8_t> bytes;  // everything pulled from the stream so far
    bool running = false;
  };

  ~VirtualBackend() override;

  std::unique_ptr<Stream> OpenCapture(const StreamFormat& format, CaptureSink& sink,
                                      std::string& error) override;
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackSource& source,
                                       std::string& error) override;

  // While set, every open fails as if there were no sound server.
  void SetNoDevice(bool none);
  // The sound server goes away under every running stream: each tells its sink or source once
  // and moves nothing more. Streams opened afterwards work (unless SetNoDevice).
  void LoseDevices();
  // Hands `bytes` to every running capture stream, on the caller's thread. Returns how many
  // streams took them.
  int PushCapture(std::span<const std::uint8_t> bytes);
  // Pulls `bytes` (whole frames) from the newest running playback stream, on the caller's
  // thread; empty when none runs.
  std::vector<std::uint8_t> PullPlayback(std::size_t bytes);
  // While set, each running playback stream is pulled by a thread of its own at the stream's
  // real rate, 10 ms at a time.
  void SetRealtimePlayback(bool on);

  std::vector<StreamFormat> CaptureFormats() const;  // of every capture stream opened
  std::vector<Playback> Playbacks() const;           // every playback stream opened, in order

  class VirtualStream;

 private:
  mutable std::mutex mutex_;
  bool noDevice_ = false;
  bool realtime_ = false;
  std::vector<StreamFormat> captureFormats_;
  std::vector<std::shared_ptr<VirtualStream>> captures_;
  std::vector<std::shared_ptr<VirtualStream>> playbacks_;
};

}  // namespace audio
