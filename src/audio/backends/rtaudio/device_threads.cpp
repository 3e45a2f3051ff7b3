// What a stream runs off the caller's threads: RtAudio's callback thread, which copies and
// marks, and the backend's reviver thread, which attends to what it marked.
//
// The callback copies between the device and the sink or source, nothing else: no allocation, no
// lock, no write. A device that fails under a running stream (a driver or system error) aborts
// the stream, and the callback asks the backend's one reviver thread for attention, as it does
// on the first under- or overrun of an episode (only counted, never taken for a lost device).
// The reviver tells the sink or source and standard error once, opens the device again every half
// second until it works or the stream is stopped (no lock held while it opens one), and reports
// each xrun episode in one line once it is over. It sleeps while no stream needs it.
//
// A chosen input device that is not there has the default record meanwhile (one line). While the
// stream runs, the reviver looks for it in RtAudio's lists about once a second
// (kDeviceLookInterval); once it is listed, the reviver opens it, stops the default and starts
// the chosen device (one line).
//
// Threads and what they touch (the whole table is in rtaudio_internal.h):
//
//   member              caller threads          RtAudio's callback thread   reviver thread
//   audio_, wanted_     mutex_                  -                           mutex_ (swap, start)
//   failed_, called_,   atomic                  atomic                      atomic
//   stopping_, callbacks_,
//   missing_, watching_
//   cut_, inside_       CutOff (a device left   atomic, around each call    -
//                       behind)
//   xruns_              -                       Count() only                Look()
//   told_               -                       -                           its own
//   scratch_, convert_, set before the callback thread exists (or while it is stopped, before
//   frameBytes_,        a reopened device starts); read by the callback only
//   opened_
//   pending_            mutex_                  -                           mutex_ (opening anew)
//   tCallbackStream     -                       its own (thread_local)      -
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio/backends/rtaudio/rtaudio_internal.h"
#include "audio/sound_reports.h"

namespace audio::rtaudio {
namespace {

void ConvertInPlace(std::uint8_t* data, std::size_t bytes, std::uint16_t bitsPerSample) {
  if (bitsPerSample == 8) {
    for (std::size_t i = 0; i < bytes; ++i) data[i] = pcm::FlipSign8(data[i]);
  } else if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
  }
}

// The stream whose callback last ran on this thread: RtAudio reports a device that fails under a
// running stream on that stream's callback thread, through an error callback that carries no
// pointer of ours.
thread_local RtAudioStream* tCallbackStream = nullptr;

}  // namespace

// Once a stream is open, RtAudio reports its errors here instead of throwing them. A driver or
// system error on a callback thread means the device failed; the next callback aborts the stream.
// Warnings (an under- or overrun among them) change nothing.
void OnRtAudioError(RtAudioError::Type type, const std::string&) {
  const bool fatal = type == RtAudioError::DRIVER_ERROR || type == RtAudioError::SYSTEM_ERROR;
  if (fatal && tCallbackStream != nullptr)
    tCallbackStream->failed_.store(true, std::memory_order_release);
}

// --- The callback thread ---------------------------------------------------------------------

int RtAudioStream::Callback(void* output, void* input, unsigned int frames, double /*streamTime*/,
                            RtAudioStreamStatus status, void* self) {
  auto* stream = static_cast<RtAudioStream*>(self);
  // Counted while under way, so that CutOff knows when no call reaches the sink or source.
  stream->inside_.fetch_add(1);
  struct Leave {
    std::atomic<unsigned>& inside;
    ~Leave() { inside.fetch_sub(1); }
  } leave{stream->inside_};
  const std::size_t bytes = std::size_t{frames} * stream->frameBytes_;
  tCallbackStream = stream;
  if (stream->cut_.load()) {
    // A device left behind, if it ever gets here: silence, and abort it.
    if (output != nullptr) std::memset(output, 0, bytes);
    return 2;
  }
  if (status != 0) {
    stream->xruns_.Count();
    if (stream->sink_ != nullptr) stream->sink_->OnDiscontinuity();
    if (!stream->watching_.exchange(true, std::memory_order_acq_rel)) stream->CallReviver();
  }
  if (stream->failed_.load(std::memory_order_acquire)) {
    if (output != nullptr) std::memset(output, 0, bytes);  // silence in signed samples
    stream->CallReviver();
    // Abort (this callback thread waits from now on) once the reviver has the call; with every
    // slot of its list taken, go on in silence and ask again next time.
    return stream->called_.load(std::memory_order_acquire) ? 2 : 0;
  }
  if (input != nullptr && stream->sink_ != nullptr) {
    stream->Capture(static_cast<const std::uint8_t*>(input), bytes);
  }
  if (output != nullptr && stream->source_ != nullptr) {
    stream->Play(static_cast<std::uint8_t*>(output), bytes);
  }
  return 0;
}

void RtAudioStream::Capture(const std::uint8_t* input, std::size_t bytes) {
  if (!convert_) {
    sink_->OnCaptured(input, bytes);
    return;
  }
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t piece = std::min(scratch_.size(), bytes - done);
    std::memcpy(scratch_.data(), input + done, piece);
    ConvertInPlace(scratch_.data(), piece, format_.bitsPerSample);
    sink_->OnCaptured(scratch_.data(), piece);
    done += piece;
  }
}

void RtAudioStream::Play(std::uint8_t* output, std::size_t bytes) {
  if (stopping_.load(std::memory_order_acquire)) {
    std::memset(output, 0, bytes);  // silence in the device's signed encoding
  } else {
    source_->OnPlay(output, bytes);
    if (convert_) ConvertInPlace(output, bytes, format_.bitsPerSample);
  }
  callbacks_.fetch_add(1, std::memory_order_release);
}

void RtAudioStream::CallReviver() {
  if (called_.exchange(true, std::memory_order_acq_rel)) return;
  if (!reviver_->Call(this)) called_.store(false, std::memory_order_release);  // next time
}

// --- The reviver thread ----------------------------------------------------------------------

std::optional<std::chrono::milliseconds> RtAudioStream::Attend() {
  called_.store(false, std::memory_order_release);  // a later call comes again
  std::optional<std::chrono::milliseconds> again;
  // The xruns first: an attempt to open the device again may hang in a driver.
  if (watching_.load(std::memory_order_acquire)) {
    if (xruns_.Look(Direction())) {
      again = kXrunLookInterval;
    } else {
      watching_.store(false, std::memory_order_release);
    }
  }
  if (failed_.load(std::memory_order_acquire)) {
    if (!told_) {
      told_ = true;
      ReportSoundSystemLost("the sound device failed");
      std::lock_guard lock(mutex_);  // a stopped stream tells no one
      if (wanted_ && sink_ != nullptr) sink_->OnDeviceLost();
      if (wanted_ && source_ != nullptr) source_->OnDeviceLost();
    }
    if (Revive()) {
      told_ = false;
      ReportSoundSystemBack();
    } else {
      again = kReviveInterval;  // sooner than the next look at the xruns
    }
  }
  if (missing_.load(std::memory_order_acquire) && !failed_.load(std::memory_order_acquire) &&
      !ReturnToChosen()) {
    again = std::min(again.value_or(kDeviceLookInterval), kDeviceLookInterval);
  }
  return again;
}

bool RtAudioStream::Revive() {
  {
    std::lock_guard lock(mutex_);
    if (!wanted_) return true;
  }
  std::string error;
  std::shared_ptr<RtAudio> fresh = OpenAny(error);  // no lock held: this may take a while
  if (!fresh) return false;
  std::shared_ptr<RtAudio> old;
  {
    std::lock_guard lock(mutex_);
    if (!wanted_) {
      old = std::move(fresh);
    } else {
      old = std::move(audio_);
      audio_ = std::move(fresh);
      failed_.store(false, std::memory_order_release);
      try {
        Adopt();
        if (float_) sink_->OnFormat(opened_);
        audio_->startStream();
      } catch (const RtAudioError&) {
        failed_.store(true, std::memory_order_release);
      }
    }
  }
  Close(std::move(old));
  return !failed_.load(std::memory_order_acquire);
}

bool RtAudioStream::ChosenListed() {
  for (RtAudio::Api api : ApiOrder()) {
    try {
      RtAudio audio(api);
      audio.showWarnings(false);
      for (const RtAudioInput& input : Inputs(audio, view_))
        if (input.name == device_) return true;
    } catch (const RtAudioError&) {
    }
  }
  return false;
}

bool RtAudioStream::ReturnToChosen() {
  {
    std::lock_guard lock(mutex_);
    if (!wanted_) return true;
  }
  if (!ChosenListed()) return false;
  std::string error;
  std::shared_ptr<RtAudio> fresh = OpenAny(error);  // on the chosen device, now listed
  if (!fresh) return false;
  if (missing_.load(std::memory_order_acquire)) {
    Close(std::move(fresh));  // gone again meanwhile: opened on the default
    return false;
  }
  std::shared_ptr<RtAudio> old;
  {
    std::lock_guard lock(mutex_);
    if (!wanted_) {
      old = std::move(fresh);  // stopped meanwhile
    } else {
      old = std::exchange(audio_, fresh);
    }
  }
  // The default stops before the chosen device starts: the sink hears one device at a time.
  Close(std::move(old));
  if (!fresh) return true;
  {
    std::lock_guard lock(mutex_);
    if (!wanted_ || audio_ != fresh) return true;  // stopped or closed meanwhile
    try {
      Adopt();  // the default is closed: its callback runs no more
      if (float_) sink_->OnFormat(opened_);
      fresh->startStream();
    } catch (const RtAudioError&) {
      failed_.store(true, std::memory_order_release);  // opened anew at the next attendance
      return false;
    }
  }
  ReportCaptureDeviceBack(device_);
  return true;
}

}  // namespace audio::rtaudio
