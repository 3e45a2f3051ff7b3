// The real sound system: RtAudio streams on the default input and output devices.
//
// Which of RtAudio's APIs is used is decided at each open: PulseAudio first (which also covers
// PipeWire desktops), then plain ALSA. A failed open moves on to the next API, so a PulseAudio
// library with no server behind it costs one quick refusal. JACK is only tried when nothing else
// is compiled in, because probing JACK with no JACK server running prints to standard error.
//
// RtAudio 5 reports failures by throwing RtAudioError; every RtAudio call here is wrapped, and a
// failure becomes the one-line `error` of the open call or a false Start(). Its console warnings
// are switched off.
#include <dlfcn.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"

namespace audio {
namespace {

constexpr char kStreamName[] = "Vokamir";
// About 10 ms per callback; RtAudio may choose another size.
constexpr unsigned kCallbacksPerSecond = 100;
// A hint for the APIs that keep a ring of device periods (ALSA); PulseAudio ignores it.
constexpr unsigned kDeviceBuffers = 4;
// How long Stop() waits for the callback thread to pass the last real output to the device.
constexpr auto kHandOffDeadline = std::chrono::milliseconds(500);

// Our sample bytes and the device's differ in two ways: 8-bit samples are unsigned here (midpoint
// 128) and signed in RtAudio, and 16-bit samples are little-endian here and native-endian there.
// Both differences are their own inverse, so one function converts either way, in place.
bool NeedsConversion(std::uint16_t bitsPerSample) {
  return bitsPerSample == 8 || std::endian::native != std::endian::little;
}

void ConvertInPlace(std::uint8_t* data, std::size_t bytes, std::uint16_t bitsPerSample) {
  if (bitsPerSample == 8) {
    for (std::size_t i = 0; i < bytes; ++i) data[i] ^= 0x80u;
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
  for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
    if (has(api)) order.push_back(api);
  }
  if (order.empty()) {
    // Another platform (or a Linux build without either): RtAudio's own order, JACK last.
    for (RtAudio::Api api : compiled) {
      if (api != RtAudio::UNIX_JACK && api != RtAudio::RTAUDIO_DUMMY) order.push_back(api);
    }
    if (has(RtAudio::UNIX_JACK)) order.push_back(RtAudio::UNIX_JACK);
  }
  return order;
}

std::string Describe(const StreamFormat& format) {
  return std::to_string(format.rate) + " Hz, " + std::to_string(format.channels) +
         (format.channels == 1 ? " channel, " : " channels, ") +
         std::to_string(format.bitsPerSample) + " bits";
}

class RtAudioStream final : public Stream {
 public:
  // Opens the default device of the first API that accepts the format. Returns null and sets
  // `error` when none does.
  static std::unique_ptr<Stream> Open(const StreamFormat& format, CaptureSink* sink,
                                      PlaybackSource* source, std::string& error);

  ~RtAudioStream() override { Stop(); }

  bool Start() override;
  void Stop() override;
  double OutputLatencySeconds() const override;

 private:
  RtAudioStream(const StreamFormat& format, CaptureSink* sink, PlaybackSource* source)
      : format_(format), frameBytes_(format.FrameBytes()), sink_(sink), source_(source) {}

  // Opens this stream on `api`; throws RtAudioError when the API refuses.
  void OpenOn(RtAudio::Api api);

  // RtAudio's real-time callback. It only moves bytes between the device and the layer (which
  // copies them and wakes its own threads) and converts sample encodings: no locks, no
  // allocation, no decisions. Over- and underruns are not reported anywhere.
  static int Callback(void* output, void* input, unsigned int frames, double streamTime,
                      RtAudioStreamStatus status, void* self);
  void Capture(const std::uint8_t* input, std::size_t bytes);
  void Play(std::uint8_t* output, std::size_t bytes);

  // Lets the callback thread hand the output it already took from the source to the device.
  void WaitForLastOutputHandOff();

  friend void OnRtAudioError(RtAudioError::Type, const std::string&);

  const StreamFormat format_;
  const std::size_t frameBytes_;
  CaptureSink* const sink_;       // capture streams
  PlaybackSource* const source_;  // playback streams
  std::unique_ptr<RtAudio> audio_;
  std::vector<std::uint8_t> scratch_;  // capture: converted samples, sized at open
  bool convert_ = false;
  std::atomic<bool> stopping_{false};        // playback: the callback plays silence from now on
  std::atomic<std::uint64_t> callbacks_{0};  // playback: callbacks completed
  std::atomic<bool> failed_{false};          // the device failed under the running stream
  bool lostReported_ = false;                // callback thread only
};

// The stream whose callback last ran on this thread: RtAudio reports a device that fails under a
// running stream on that stream's callback thread, through an error callback that carries no
// pointer of ours.
thread_local RtAudioStream* tCallbackStream = nullptr;

// Once a stream is open, RtAudio reports its errors here instead of throwing them. On a callback
// thread an error means the device failed (a read or write to it did); the next callback stops
// the stream instead of letting RtAudio spin on the dead device.
void OnRtAudioError(RtAudioError::Type, const std::string&) {
  if (tCallbackStream != nullptr) tCallbackStream->failed_.store(true, std::memory_order_release);
}

std::unique_ptr<Stream> RtAudioStream::Open(const StreamFormat& format, CaptureSink* sink,
                                            PlaybackSource* source, std::string& error) {
  const char* what = sink != nullptr ? "input" : "output";
  if (format.rate == 0 || format.channels == 0 ||
      (format.bitsPerSample != 8 && format.bitsPerSample != 16)) {
    error = "unsupported format for the default " + std::string(what) + ": " + Describe(format);
    return nullptr;
  }
  SilenceAlsaLibrary();

  std::string reasons;
  const std::vector<RtAudio::Api> apis = ApiOrder();
  for (RtAudio::Api api : apis) {
    std::string reason;
    try {
      std::unique_ptr<RtAudioStream> stream(new RtAudioStream(format, sink, source));
      stream->OpenOn(api);
      return stream;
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
  error = "no default " + std::string(what) + " for " + Describe(format) + " (" + reasons + ")";
  return nullptr;
}

void RtAudioStream::OpenOn(RtAudio::Api api) {
  auto audio = std::make_unique<RtAudio>(api);
  audio->showWarnings(false);
  if (audio->getDeviceCount() == 0) {
    throw RtAudioError(api == RtAudio::LINUX_PULSE ? "no server or no device" : "no device",
                       RtAudioError::NO_DEVICES_FOUND);
  }

  const bool capture = sink_ != nullptr;
  RtAudio::StreamParameters parameters;
  parameters.deviceId = capture ? audio->getDefaultInputDevice() : audio->getDefaultOutputDevice();
  parameters.nChannels = format_.channels;
  parameters.firstChannel = 0;
  RtAudio::StreamOptions options;
  options.streamName = kStreamName;
  options.numberOfBuffers = kDeviceBuffers;
  const RtAudioFormat sampleFormat = format_.bitsPerSample == 8 ? RTAUDIO_SINT8 : RTAUDIO_SINT16;
  unsigned int frames = std::max(1u, format_.rate / kCallbacksPerSecond);

  audio->openStream(capture ? nullptr : &parameters, capture ? &parameters : nullptr, sampleFormat,
                    format_.rate, &frames, &RtAudioStream::Callback, this, &options,
                    &OnRtAudioError);

  convert_ = NeedsConversion(format_.bitsPerSample);
  if (capture && convert_) scratch_.resize(std::size_t{std::max(frames, 1u)} * frameBytes_);
  audio_ = std::move(audio);
}

bool RtAudioStream::Start() {
  if (!audio_) return false;
  try {
    if (!audio_->isStreamOpen()) return false;
    if (!audio_->isStreamRunning()) audio_->startStream();
    return audio_->isStreamRunning();
  } catch (const RtAudioError&) {
    return false;
  }
}

void RtAudioStream::Stop() {
  if (!audio_) return;
  try {
    if (audio_->isStreamRunning()) {
      if (source_ != nullptr) {
        WaitForLastOutputHandOff();
        audio_->stopStream();  // plays out what the device holds
      } else {
        audio_->abortStream();
      }
    }
  } catch (const RtAudioError&) {
    // Closing below still ends the stream.
  }
  try {
    // Joins the callback thread: no callback runs after this.
    if (audio_->isStreamOpen()) audio_->closeStream();
  } catch (const RtAudioError&) {
  }
  audio_.reset();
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

double RtAudioStream::OutputLatencySeconds() const {
  if (!audio_ || source_ == nullptr || format_.rate == 0) return 0.0;
  try {
    if (!audio_->isStreamOpen()) return 0.0;
    return static_cast<double>(audio_->getStreamLatency()) / format_.rate;
  } catch (const RtAudioError&) {
    return 0.0;
  }
}

int RtAudioStream::Callback(void* output, void* input, unsigned int frames, double /*streamTime*/,
                            RtAudioStreamStatus /*status*/, void* self) {
  auto* stream = static_cast<RtAudioStream*>(self);
  const std::size_t bytes = std::size_t{frames} * stream->frameBytes_;
  tCallbackStream = stream;
  if (stream->failed_.load(std::memory_order_acquire)) {
    if (output != nullptr) std::memset(output, 0, bytes);
    if (!stream->lostReported_) {
      stream->lostReported_ = true;
      if (stream->sink_ != nullptr) stream->sink_->OnDeviceLost();
      if (stream->source_ != nullptr) stream->source_->OnDeviceLost();
    }
    return 2;  // abort: the stream's thread waits from now on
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
  // The scratch buffer holds whole frames; a larger delivery goes through it in pieces.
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
  std::unique_ptr<Stream> OpenCapture(const StreamFormat& format, CaptureSink& sink,
                                      std::string& error) override {
    return RtAudioStream::Open(format, &sink, nullptr, error);
  }
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackSource& source,
                                       std::string& error) override {
    return RtAudioStream::Open(format, nullptr, &source, error);
  }
};

}  // namespace

std::shared_ptr<Backend> MakeRtAudioBackend() {
  return std::make_shared<RtAudioBackend>();
}

}  // namespace audio
