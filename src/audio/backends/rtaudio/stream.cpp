// A stream on the caller's threads: opening its device on the first API that takes the format,
// starting, stopping and closing it, with every RtAudio call that may wait on a device bounded.
//
// A float capture stream (for measuring) opens the device at its preferred rate with its first
// two channels (one if it has one) and tells its sink the format before each start (the sink's
// OnFormat is called with mutex_ held, before the callback thread runs).
//
// Waits, each with its limit: a stop of playback lets the callback hand its last output to the
// device (kHandOffDeadline); closing a stream waits for a reopening under way
// (Reviver::kRemoveDeadline); RtAudio's own stop and close, which drain the device and join its
// callback thread, run on a thread of their own and are waited for up to kDeviceCallDeadline
// (kPlayOutDeadline for a stop that plays out). A device stuck in its driver (ALSA's PulseAudio
// plugin waits on a hung server without a limit) is left to that thread past it, with one line:
// the stream is cut off from its sink or source and has no device from then on.
//
// Threads and what they touch (the whole table is in rtaudio_internal.h):
//
//   member              caller threads          RtAudio's callback thread   reviver thread
//   audio_, wanted_     mutex_                  -                           mutex_ (swap, start)
//   stopping_,          atomic                  atomic                      atomic
//   callbacks_, missing_
//   cut_, inside_       CutOff (a device left   atomic, around each call    -
//                       behind)
//   scratch_, convert_, set before the callback thread exists (or while it is stopped, before
//   frameBytes_,        a reopened device starts); read by the callback only
//   opened_
//   pending_            mutex_                  -                           mutex_
//
// Opening runs on the reviver thread too, when it opens a device anew (device_threads.cpp).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/backends/rtaudio/rtaudio_internal.h"
#include "audio/sound_reports.h"
#include "platform/Report.h"

namespace audio::rtaudio {
namespace {

// RtAudio's messages may carry leading or embedded newlines; the layer prints one line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (space) {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// RtAudio's calls that wait on a device, run through RtAudioStream::Bounded.
void StopRunning(RtAudio& audio) {
  if (audio.isStreamRunning()) audio.stopStream();  // plays out what the device holds
}
void AbortRunning(RtAudio& audio) {
  if (audio.isStreamRunning()) audio.abortStream();
}
void CloseOpen(RtAudio& audio) {
  if (audio.isStreamOpen()) audio.closeStream();  // joins the callback thread
}

// A float capture stream's format on a device: its preferred rate, its first two channels.
StreamFormat FloatFormatOf(const RtAudio::DeviceInfo& info) {
  const unsigned rate = info.preferredSampleRate != 0 ? info.preferredSampleRate : 48000;
  const unsigned channels = std::clamp(info.inputChannels, 1u, 2u);
  return {rate, static_cast<std::uint16_t>(channels), pcm::kFloatBits};
}

}  // namespace

RtAudioStream::~RtAudioStream() {
  std::shared_ptr<RtAudio> audio;
  {
    std::lock_guard lock(mutex_);
    audio = std::move(audio_);
  }
  Close(std::move(audio));
}

void RtAudioStream::Close() {
  Stop(false);
  reviver_->Remove(this);
  if (watching_.load(std::memory_order_acquire)) ReportLastXruns(xruns_, Direction());
  std::shared_ptr<RtAudio> audio;
  {
    std::lock_guard lock(mutex_);
    audio = std::move(audio_);
  }
  if (audio) Bounded(std::move(audio), &CloseOpen, "close");
}

bool RtAudioStream::Open(std::string& error) {
  if (!pcm::IsRunnable(format_) && !float_) {
    error = "unsupported format for the default " + std::string(Direction()) + ": " +
            pcm::Describe(format_);
    return false;
  }
  std::unique_ptr<RtAudio> audio = OpenAny(error);
  if (!audio) return false;
  std::lock_guard lock(mutex_);
  audio_ = std::move(audio);
  Adopt();
  return true;
}

void RtAudioStream::Adopt() {
  if (!float_) return;
  frameBytes_ = pending_.FrameBytes();
  opened_ = pending_;
}

std::unique_ptr<RtAudio> RtAudioStream::OpenAny(std::string& error) {
  SilenceAlsaLibrary();
  std::string reasons;
  const std::vector<RtAudio::Api> apis = ApiOrder();
  for (RtAudio::Api api : apis) {
    std::string reason;
    try {
      return OpenOn(api);
    } catch (const RtAudioError& e) {
      reason = OneLine(e.getMessage());
    } catch (const std::exception& e) {
      reason = OneLine(e.what());
    } catch (...) {
      reason = "unknown failure";
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += RtAudio::getApiName(api) + ": " + (reason.empty() ? "refused" : reason);
  }
  if (apis.empty()) reasons = "RtAudio has no sound API compiled in";
  error = "no PulseAudio server, and no " + std::string(Direction()) + " device for " +
          (float_ ? std::string("float samples") : pcm::Describe(format_)) + " (" + reasons + ")";
  return nullptr;
}

std::unique_ptr<RtAudio> RtAudioStream::OpenOn(RtAudio::Api api) {
  auto audio = std::make_unique<RtAudio>(api);
  audio->showWarnings(false);
  const unsigned count = audio->getDeviceCount();
  if (count == 0) throw RtAudioError("no device", RtAudioError::NO_DEVICES_FOUND);

  const bool capture = sink_ != nullptr;
  RtAudio::StreamParameters parameters;
  parameters.deviceId = capture ? audio->getDefaultInputDevice() : audio->getDefaultOutputDevice();
  if (capture && !device_.empty()) {
    bool found = false;
    for (const RtAudioInput& input : Inputs(*audio, view_)) {
      if (input.name == device_) {
        parameters.deviceId = input.id;
        found = true;
        break;
      }
    }
    // A chosen device that is not there does not keep capture from running: the default
    // records meanwhile, said in one line, and the device is looked for while the stream runs.
    missing_.store(!found, std::memory_order_release);
    if (!found) ReportCaptureDeviceMissing(device_);
  }
  StreamFormat format = format_;
  if (float_) format = FloatFormatOf(audio->getDeviceInfo(parameters.deviceId));
  parameters.nChannels = format.channels;
  parameters.firstChannel = 0;
  RtAudio::StreamOptions options;
  options.streamName = kStreamName;
  options.numberOfBuffers = kDeviceBuffers;
  const RtAudioFormat sampleFormat = float_                       ? RTAUDIO_FLOAT32
                                     : format_.bitsPerSample == 8 ? RTAUDIO_SINT8
                                                                  : RTAUDIO_SINT16;
  unsigned int frames = std::max(1u, format.rate / kCallbacksPerSecond);
  // Sized before the callback thread exists; a larger delivery goes through it in pieces.
  if (capture && convert_ && scratch_.empty()) scratch_.resize(std::size_t{frames} * frameBytes_);

  audio->openStream(capture ? nullptr : &parameters, capture ? &parameters : nullptr, sampleFormat,
                    format.rate, &frames, &RtAudioStream::Callback, this, &options,
                    &OnRtAudioError);
  if (float_) {
    // Taken up by Adopt once no other device of this stream runs its callback.
    std::lock_guard lock(mutex_);
    pending_ = format;
  }
  return audio;
}

bool RtAudioStream::Start() {
  std::lock_guard lock(mutex_);
  if (!audio_) return false;
  wanted_ = true;
  stopping_.store(false, std::memory_order_release);
  try {
    if (!audio_->isStreamOpen()) return false;
    if (!audio_->isStreamRunning()) {
      if (float_) sink_->OnFormat(opened_);  // before the callback thread runs
      audio_->startStream();
    }
    if (!audio_->isStreamRunning()) return false;
  } catch (const RtAudioError&) {
    return false;
  }
  if (missing_.load(std::memory_order_acquire)) CallReviver();  // looks for the chosen device
  return true;
}

void RtAudioStream::Stop(bool drain) {
  std::shared_ptr<RtAudio> audio;
  {
    std::lock_guard lock(mutex_);
    wanted_ = false;
    audio = audio_;
  }
  if (!audio || !audio->isStreamRunning()) return;
  const bool playOut = source_ != nullptr && drain;
  if (playOut) {
    WaitForLastOutputHandOff();
    Bounded(std::move(audio), &StopRunning, "stop", kPlayOutDeadline);
  } else {
    Bounded(std::move(audio), &AbortRunning, "stop");
  }
}

void RtAudioStream::Close(std::shared_ptr<RtAudio> audio) {
  if (!audio) return;
  try {
    CloseOpen(*audio);
  } catch (const RtAudioError&) {
  }
}

bool RtAudioStream::Bounded(std::shared_ptr<RtAudio> audio, void (*call)(RtAudio&),
                            const char* what, std::chrono::milliseconds limit) {
  struct Call {
    std::mutex mutex;
    std::condition_variable ended;
    bool returned = false;
  };
  const auto state = std::make_shared<Call>();
  try {
    std::thread([state, audio, call, self = shared_from_this()] {
      try {
        call(*audio);
      } catch (const RtAudioError&) {
        // The device is gone; there is nothing left to stop.
      }
      std::lock_guard lock(state->mutex);
      state->returned = true;
      state->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the call on this one, as it comes.
    try {
      call(*audio);
    } catch (const RtAudioError&) {
    }
    return true;
  }
  {
    std::unique_lock lock(state->mutex);
    if (state->ended.wait_for(lock, limit, [&state] { return state->returned; })) return true;
  }
  CutOff();
  {
    std::lock_guard lock(mutex_);
    if (audio_ == audio) audio_.reset();
  }
  report::Line("the sound %s device did not %s within %.1f s; left to end on its own", Direction(),
               what, std::chrono::duration<double>(limit).count());
  return false;
}

void RtAudioStream::CutOff() {
  // Sequentially consistent with the callback's count and look (both seq_cst): either a callback
  // sees the cut, or this sees it inside and waits the few microseconds of its copy.
  cut_.store(true);
  while (inside_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void RtAudioStream::WaitForLastOutputHandOff() {
  // A callback that took real output from the source writes it to the device after returning;
  // stopping the stream before that write would lose it. From `stopping_` on, callbacks play
  // silence: once two more have completed, the last real output has reached the device.
  const std::uint64_t seen = callbacks_.load(std::memory_order_acquire);
  stopping_.store(true, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + kHandOffDeadline;
  while (callbacks_.load(std::memory_order_acquire) < seen + 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace audio::rtaudio
