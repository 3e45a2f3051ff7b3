// The RtAudio backend's private parts, shared by the files of this folder and included by nothing
// outside it (the tests' seam is rtaudio_backend.h). The fallback sound system, for machines
// where no PulseAudio-protocol server answers: RtAudio streams on ALSA (or, with nothing else
// compiled in, JACK), on the default devices.
//
// The files:
//   backend.cpp         the backend the layer holds, and what RtAudio lists (APIs, input devices)
//   stream.cpp          a stream on the caller's threads: opening a device, start, stop, close
//   device_threads.cpp  what runs on RtAudio's callback thread and on the backend's reviver thread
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
//   missing_, watching_
//   cut_, inside_       CutOff (a device left   atomic, around each call    -
//                       behind)
//   xruns_              -                       Count() only                Look()
//   told_               -                       -                           its own
//   scratch_, convert_, set before the callback thread exists (or while it is stopped, before
//   frameBytes_,        a reopened device starts); read by the callback only
//   opened_
//   pending_            mutex_                  -                           mutex_
//
// A stream is used from the threads the table names; each file says which of its parts runs
// where.
#pragma once

#include <rtaudio/RtAudio.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/backend.h"
#include "audio/backends/rtaudio/rtaudio_backend.h"
#include "audio/reviver.h"
#include "audio/xrun_episodes.h"

namespace audio::rtaudio {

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
// Both differences are their own inverse, so one function (ConvertInPlace, in device_threads.cpp)
// converts either way, in place.
inline bool NeedsConversion(std::uint16_t bitsPerSample) {
  return bitsPerSample == 8 || (bitsPerSample == 16 && std::endian::native != std::endian::little);
}

// What RtAudio lists, in backend.cpp: libasound kept quiet (once for the program), the APIs to
// try in order, and the input devices of one API as `view` lets the backend see them (throws
// RtAudioError as RtAudio does).
void SilenceAlsaLibrary();
std::vector<RtAudio::Api> ApiOrder();
std::vector<RtAudioInput> Inputs(RtAudio& audio, const RtAudioInputView& view);

// RtAudio's error callback for an open stream (on the stream's callback thread).
void OnRtAudioError(RtAudioError::Type type, const std::string&);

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

}  // namespace audio::rtaudio
