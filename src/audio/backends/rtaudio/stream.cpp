// The fallback sound system, for machines where no PulseAudio-protocol server answers: RtAudio
// streams on ALSA (or, with nothing else compiled in, JACK), on the default devices.
//
// RtAudio 5 reports failures by throwing RtAudioError; every RtAudio call here is wrapped, and a
// failure becomes the one-line `error` of the open call or a false Start(). Its console warnings
// are switched off.
//
// Threads and what they touch:
//
//   member              caller threads          RtAudio's callback thread   reviver thread
//   audio_, wanted_     mutex_                  -                           mutex_ (swap, start)
//   failed_, called_,   atomic                  atomic                      atomic
//   stopping_, callbacks_,
//   missing_
//   cut_, inside_       CutOff (a device left   atomic, around each call    -
//                       behind)
//   xruns_              -                       Count() only                Look()
//   told_               -                       -                           its own
//   scratch_, convert_, set before the callback thread exists (or while it is stopped, before
//   frameBytes_,        a reopened device starts); read by the callback only
//   opened_
//   pending_            mutex_                  -                           mutex_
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
#include "audio/backends/rtaudio/rtaudio_backend.h"

#include <dlfcn.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/reviver.h"
#include "audio/sound_reports.h"
#include "audio/xrun_episodes.h"
#include "platform/Report.h"

namespace audio {
namespace {

constexpr char kStreamName[] = "Vokamir";
// About 25 ms per callback; RtAudio may choose another size.
constexpr unsigned kCallbacksPerSecond = 40;
// A hint for the APIs that keep a ring of device periods (ALSA): 200 ms in all, as the native
// backend's playback buffer. A busy machine delays the callback thread by tens of milliseconds;
// a ring of 40 ms ran dry and played gaps.
constexpr unsigned kDeviceBuffers = 8;
// How long Stop() waits for the callback thread to pass the last real output to the device.
constexpr auto kHandOffDeadline = std::chrono::milliseconds(500);
// How long RtAudio's abort or close of a device may take before the device is left behind (a
// device that answers takes a few milliseconds), and how long a stop that plays out what the
// device holds may take (as long as the native backend lets the server play out). A window that
// closes with capture and the tones both on a stuck device is answered within a second.
constexpr auto kDeviceCallDeadline = std::chrono::milliseconds(500);
constexpr auto kPlayOutDeadline = std::chrono::milliseconds(800);
// Between two attempts to open a failed device again.
constexpr auto kReviveInterval = std::chrono::milliseconds(500);
// Between two looks at an xrun episode under way: it is over once a look finds no new xrun.
constexpr auto kXrunLookInterval = std::chrono::milliseconds(1000);
// Between two looks for a chosen input device that is not there.
constexpr auto kDeviceLookInterval = std::chrono::milliseconds(1000);

// Our sample bytes and the device's differ in two ways: 8-bit samples are unsigned here (midpoint
// 128) and signed in RtAudio, and 16-bit samples are little-endian here and native-endian there.
// Both differences are their own inverse, so one function converts either way, in place.
bool NeedsConversion(std::uint16_t bitsPerSample) {
  return bitsPerSample == 8 || (bitsPerSample == 16 && std::endian::native != std::endian::little);
}

void ConvertInPlace(std::uint8_t* data, std::size_t bytes, std::uint16_t bitsPerSample) {
  if (bitsPerSample == 8) {
    for (std::size_t i = 0; i < bytes; ++i) data[i] = pcm::FlipSign8(data[i]);
  } else if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
  }
}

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

// With no sound card, libasound itself prints several lines of configuration errors to standard
// error for every probe. RtAudio loads libasound, so its error hook is found at run time without
// linking to it; a hook that ignores everything keeps the console to the layer's own one line.
void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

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

// A stream's device and its state. The layer holds it through a StreamHandle; the reviver holds
// it too while it attends to it, and so does a stop or close left behind.
class RtAudioStream final : public Revivable, public std::enable_shared_from_this<RtAudioStream> {
 public:
  RtAudioStream(const StreamFormat& format, std::string device, CaptureSink* sink,
                PlaybackSource* source, std::shared_ptr<Reviver> reviver, RtAudioInputView view)
      : format_(format),
        frameBytes_(format.FrameBytes()),
        device_(std::move(device)),
        sink_(sink),
        source_(source),
        reviver_(std::move(reviver)),
        view_(std::move(view)) {}
  ~RtAudioStream();

  // Opens the device on the first API that accepts the format; false with a reason otherwise.
  bool Open(std::string& error);
  bool Start();
  void Stop(bool drain);
  // Stops for good and lets go of the device; the sink or source is not called afterwards.
  void Close();

  // The reviver thread.
  std::optional<std::chrono::milliseconds> Attend() override;

 private:
  // Opens the device again; true once it runs (or is no longer wanted).
  bool Revive();
  // While the chosen input device is not there: once RtAudio lists it, opens it and moves
  // capture to it. True once capture records from it, or while the stream is stopped (a start
  // asks again); false to look again later.
  bool ReturnToChosen();
  // Whether RtAudio lists the chosen input device now, on an API this backend uses.
  bool ChosenListed();
  const char* Direction() const { return sink_ != nullptr ? "input" : "output"; }

  // Opens a device object for this stream on `api`; throws RtAudioError when the API refuses.
  std::unique_ptr<RtAudio> OpenOn(RtAudio::Api api);
  std::unique_ptr<RtAudio> OpenAny(std::string& error);
  // A float stream takes up the format of the device opened last (mutex_ held, no callback
  // running on another device of the stream).
  void Adopt();
  // Stops and closes a device object, with no lock held: joins its callback thread.
  static void Close(std::shared_ptr<RtAudio> audio);
  // Runs `call` on `audio` on a thread of its own, waiting for it up to `limit`; past it, leaves
  // the device to that thread (with this stream, which its callback may still reach), cuts the
  // stream off and says so in one line, naming what did not end (`what`: "stop", "close"). True
  // when the call returned in time.
  bool Bounded(std::shared_ptr<RtAudio> audio, void (*call)(RtAudio&), const char* what,
               std::chrono::milliseconds limit = kDeviceCallDeadline);
  // From now on no callback reaches the sink or source; returns once none is under way.
  void CutOff();

  static int Callback(void* output, void* input, unsigned int frames, double streamTime,
                      RtAudioStreamStatus status, void* self);
  void Capture(const std::uint8_t* input, std::size_t bytes);
  void Play(std::uint8_t* output, std::size_t bytes);
  // Lets the callback thread hand the output it already took from the source to the device.
  void WaitForLastOutputHandOff();
  // The callback thread: asks the reviver for attention unless it was asked already.
  void CallReviver();

  friend void OnRtAudioError(RtAudioError::Type, const std::string&);

  const StreamFormat format_;
  const bool float_ = format_.bitsPerSample == pcm::kFloatBits;
  std::size_t frameBytes_;  // of what the device delivers (a float stream: fixed at each open)
  StreamFormat opened_;     // a float stream: the format of the device running
  StreamFormat pending_;    // a float stream: the format of the device opened last (mutex_)
  const std::string device_;
  CaptureSink* const sink_;       // capture streams
  PlaybackSource* const source_;  // playback streams
  const std::shared_ptr<Reviver> reviver_;
  const RtAudioInputView view_;
  std::mutex mutex_;
  std::shared_ptr<RtAudio> audio_;  // shared with a stop or close under way
  bool wanted_ = false;
  const bool convert_ = NeedsConversion(format_.bitsPerSample);
  std::vector<std::uint8_t> scratch_;        // capture: converted samples, sized before open
  std::atomic<bool> stopping_{false};        // playback: the callback plays silence from now on
  std::atomic<std::uint64_t> callbacks_{0};  // playback: callbacks completed
  std::atomic<bool> failed_{false};          // the device failed under the running stream
  std::atomic<bool> called_{false};          // the reviver was asked and has not attended yet
  std::atomic<bool> watching_{false};        // an xrun episode is under way
  std::atomic<bool> missing_{false};         // the chosen input device is not there
  bool told_ = false;                        // the current loss was told (reviver thread)
  std::atomic<bool> cut_{false};             // a device was left behind: the sink or source no
  std::atomic<unsigned> inside_{0};          // longer hears of it; callbacks under way
  XrunEpisodes xruns_;
};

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

// The stream whose callback last ran on this thread: RtAudio reports a device that fails under a
// running stream on that stream's callback thread, through an error callback that carries no
// pointer of ours.
thread_local RtAudioStream* tCallbackStream = nullptr;

// Once a stream is open, RtAudio reports its errors here instead of throwing them. A driver or
// system error on a callback thread means the device failed; the next callback aborts the stream.
// Warnings (an under- or overrun among them) change nothing.
void OnRtAudioError(RtAudioError::Type type, const std::string&) {
  const bool fatal = type == RtAudioError::DRIVER_ERROR || type == RtAudioError::SYSTEM_ERROR;
  if (fatal && tCallbackStream != nullptr)
    tCallbackStream->failed_.store(true, std::memory_order_release);
}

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

void RtAudioStream::CallReviver() {
  if (called_.exchange(true, std::memory_order_acq_rel)) return;
  if (!reviver_->Call(this)) called_.store(false, std::memory_order_release);  // next time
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

std::shared_ptr<Backend> MakeRtAudioBackend() {
  return MakeRtAudioBackend(nullptr);
}

std::shared_ptr<Backend> MakeRtAudioBackend(RtAudioInputView view) {
  return std::make_shared<RtAudioBackend>(std::move(view));
}

}  // namespace audio
