// The clip player: sndPlaySoundA plays one RIFF/WAVE image from memory on the default output
// and returns once it has played. The caller waits for the play, as the call promises, but not for
// a sound server that does not answer: with one that is known not to, the call returns at once,
// and one that stops answering during the play holds the caller no longer than the clip's own
// length and kStallSeconds.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/open_checks.h"
#include "audio/sound_reports.h"
#include "audio/wave_audio.h"
#include "audio/wave_image.h"

namespace {

// Feeds one image's samples, then silence, and tells when all were taken. OnPlay runs on the
// transport thread and holds mutex_ for one copy; OnDeviceLost (on a thread of the backend) holds
// it to set a flag; the caller waits on `finished_`.
class ClipSource final : public audio::PlaybackSource {
 public:
  ClipSource(std::span<const std::uint8_t> samples, std::uint8_t silence)
      : samples_(samples), silence_(silence) {}

  void OnPlay(std::uint8_t* out, std::size_t bytes) override {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(bytes, samples_.size() - position_);
    std::memcpy(out, samples_.data() + position_, n);
    std::memset(out + n, silence_, bytes - n);
    position_ += n;
    if (position_ == samples_.size()) finished_.notify_all();
  }

  void OnDeviceLost() override {
    std::lock_guard lock(mutex_);
    lost_ = true;
    finished_.notify_all();
  }

  // True once every sample was taken; false when the device was lost or the time ran out.
  bool WaitUntilTaken(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, limit, [this] { return position_ == samples_.size() || lost_; });
    return position_ == samples_.size();
  }

 private:
  std::span<const std::uint8_t> samples_;
  const std::uint8_t silence_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t position_ = 0;
  bool lost_ = false;
};

// How long past the clip's own length a stalled server may hold the caller (a server that has
// just been started can take a second to move a new stream).
constexpr double kStallSeconds = 2.0;

}  // namespace

BOOL sndPlaySoundA(std::span<const std::uint8_t> image, UINT flags) {
  if (flags != SND_MEMORY) return 0;  // only synchronous play from memory; never a file name
  const std::optional<audio::WaveImage> clip = audio::ParseWaveImage(image);
  if (!clip) return 0;
  audio::StreamFormat format;
  if (!wave::ToStreamFormat(&clip->format, format)) return 0;

  ClipSource source(clip->samples, audio::pcm::SilenceByte(format.bitsPerSample));
  const std::shared_ptr<audio::Backend> backend = audio::CurrentBackend();
  if (!backend->Answers()) return 0;  // the layer has said once that the server does not answer
  std::string error;
  std::unique_ptr<audio::Stream> stream = backend->OpenPlayback(format, source, error);
  if (!stream) {
    wave::ReportOpenFailure("output", error);
    return 0;
  }
  if (!stream->Start()) {
    stream->Stop();
    return 0;
  }
  const double seconds = static_cast<double>(clip->samples.size()) /
                         static_cast<double>(format.FrameBytes() * format.rate);
  const bool taken = source.WaitUntilTaken(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(seconds + kStallSeconds)));
  stream->Stop();  // lets the server play out what it holds
  return taken ? 1 : 0;
}
