// The native sound backend's private parts, shared by the files of this folder and included by
// nothing outside it: libpulse's asynchronous API, which PulseAudio and PipeWire's pulse server
// both speak. A connection (a threaded mainloop and a context) serves capture and the device list,
// a second one playback; the server's state arrives as callbacks on each connection's transport
// thread.
//
// The files:
//   backend.cpp         the backend the layer holds, and how its two connections open and close
//   connection.cpp      a connection's context: losses, reconnection, the watchdog
//   source_list.cpp     the capture connection's device watch, and the sources asked for
//   stream.cpp          a stream's life: start, stop, losses, the data callbacks
//   stream_routing.cpp  where a stream connects: the chosen source and its format
//
// Threads and what they touch:
//
//   member                      caller threads (layer)        transport thread (mainloop)
//   Connection: context_,       under the mainloop lock       callbacks and timers run with
//   ready_, reached_, streams_, (held for a few calls that    the lock held by libpulse
//   stalled_, timers, probe_,   only queue requests)
//   probeLate_
//   refreshing_, refreshAgain_, -                             callbacks (the device watch)
//   pending_, pendingDefault_,
//   pendingFormats_
//   sources_, defaultSource_,   devicesMutex_ (the list as    devicesMutex_, with the mainloop
//   sourcesKnown_               last seen; never waits)       lock held (it is taken second)
//   PulseStream: stream_,       under the mainloop lock       callbacks and the watchdog
//   wanted_, stopping_, told_,
//   moved_, silentTicks_,
//   device_, missing_, move_,
//   frameBytes_ (float capture)
//   PulseStream::xruns_         -                             counted by the xrun callback,
//                                                             reported by the watchdog
//   PulseStream::drained_       drainMutex_                   drainMutex_ (drain callback)
//   ListSources' Request        its mutex                     its mutex (the answers)
//   PulseBackend::playback_     playbackMutex_                -
//
// No caller waits on the server but with a limit named beside the wait:
//   - choosing this backend waits for the kernel's answer to the socket (kSocketDeadline), never
//     for the server's: a stopped or hung server still takes the connection, and streams connect
//     once it answers;
//   - listing devices waits for the server's answer (kListDeadline);
//   - a playback stream's stop lets what the server holds play out (kDrainDeadline).
// Opening, starting, moving and stopping otherwise only queue requests.
//
// These classes are used from the threads the table names; each file says which of its parts
// runs where.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/backend.h"
#include "audio/xrun_episodes.h"

namespace audio::pulse {

constexpr char kAppName[] = "Vokamir";
constexpr char kAppId[] = "io.github.vokamir.Vokamir";
constexpr pa_usec_t kRetryUsec = 500 * PA_USEC_PER_MSEC;      // between reconnection attempts
constexpr pa_usec_t kWatchdogUsec = 1000 * PA_USEC_PER_MSEC;  // how often stalls are looked for
constexpr int kStalledTicks = 2;      // watchdog ticks without any data: a hung server
constexpr int kSilentTicks = 3;       // ticks a stream may move nothing before it connects again
constexpr int kMostSilentTicks = 30;  // the wait doubles while connecting again does not help
// Choosing the backend: how long the kernel may take to accept or refuse the socket (a local
// socket answers at once; a stopped server's socket accepts all the same). Past it, a server
// that is still being reached counts as one that does not answer yet.
constexpr pa_usec_t kSocketDeadline = 1 * PA_USEC_PER_SEC;
constexpr std::chrono::milliseconds kDrainDeadline{800};  // playing out before a stop gives up
constexpr pa_usec_t kListDeadline = 3 * PA_USEC_PER_SEC;  // listing devices, the answer included
constexpr pa_usec_t kPlaybackBufferUsec = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kCaptureFragmentUsec = 50 * PA_USEC_PER_MSEC;

class PulseStream;

// A float capture stream asks for this and has the server fix the rate and the channels to the
// source's own.
constexpr StreamFormat kFloatRequest{48000, 2, pcm::kFloatBits};
constexpr pa_stream_flags_t kFloatFlags =
    static_cast<pa_stream_flags_t>(PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS);

// The time `usec` from now, as the mainloop's timers take it.
inline struct timeval* After(struct timeval* tv, pa_usec_t usec) {
  return pa_timeval_add(pa_gettimeofday(tv), usec);
}

// The mainloop lock, held for a scope. Never taken on the transport thread (its callbacks
// already hold it).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class Connection {
 public:
  // Starts the transport thread and connects; null (with a reason) when no server takes the
  // connection. Waits for the socket only: streams connect once the server answers.
  static std::shared_ptr<Connection> Open(std::string& error);
  // Starts the transport thread and connects without waiting: streams connect once the server
  // answers. Null (with a reason) only when the thread cannot start.
  static std::shared_ptr<Connection> OpenInBackground(const char* threadName, std::string& error);
  ~Connection();

  pa_threaded_mainloop* Loop() const { return loop_; }
  pa_mainloop_api* Api() const { return pa_threaded_mainloop_get_api(loop_); }

  // Under the lock.
  pa_context* Context() const { return ready_ ? context_ : nullptr; }
  bool Answers() const { return ready_ && !stalled_; }
  void Register(PulseStream* stream) { streams_.insert(stream); }
  void Unregister(PulseStream* stream) { streams_.erase(stream); }
  void Activity();  // data moved: a stalled server answers again

  bool ListSources(std::vector<DeviceInfo>& devices, std::string& error);

  // The sources as last seen, without waiting; false while none were seen yet. Any thread.
  bool KnownSources(std::vector<DeviceInfo>& devices, std::string& error) const;
  enum class Seen { kUnknown, kThere, kNotThere };
  Seen Source(const std::string& name) const;
  std::string DefaultSource() const;
  // The rate and channels the source `name` runs at, as last seen; false when not known.
  bool SourceFormat(const std::string& name, StreamFormat& format) const;

 private:
  Connection() = default;
  static std::shared_ptr<Connection> Start(const char* threadName, bool retried, bool watchSources,
                                           std::string& error);
  void WatchFromNowOn();
  // Under the lock: waits until `done` holds or `usec` has passed; true when it holds.
  template <typename Done>
  bool WaitLocked(pa_usec_t usec, Done done);
  void NewContext();
  void Lost(const std::string& why);
  static void OnState(pa_context* context, void* self);
  static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  static void OnWatchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  static void OnProbed(pa_context*, const pa_server_info*, void* self);
  void DropProbe();
  void Restart(pa_time_event* event, pa_usec_t usec);
  // The device watch, on the transport thread.
  void WatchSources();
  void RefreshSources();
  static void OnSourceEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self);
  static void OnServerInfo(pa_context*, const pa_server_info* info, void* self);
  static void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  bool firstAttemptDone_ = false;  // the first attempt connected or failed
  bool reached_ = false;           // the socket took the connection (the server may not answer)
  bool opened_ = false;            // handed out: failures from now on are retried
  bool everReady_ = false;
  int stalledTicks_ = 0;
  bool stalled_ = false;
  std::uint64_t activity_ = 0;
  std::uint64_t activitySeen_ = 0;
  pa_time_event* retry_ = nullptr;
  pa_time_event* watchdog_ = nullptr;
  pa_operation* probe_ = nullptr;  // does the server answer? asked while a stream is silent
  bool probeLate_ = false;         // a watchdog tick passed before the answer came
  std::set<PulseStream*> streams_;
  bool watchSources_ = false;  // the capture connection: keeps the source list
  bool refreshing_ = false;    // the list is being asked for
  bool refreshAgain_ = false;  // something changed meanwhile: ask again when it comes
  std::string pendingDefault_;
  std::vector<DeviceInfo> pending_;
  std::map<std::string, StreamFormat> pendingFormats_;
  mutable std::mutex devicesMutex_;
  bool sourcesKnown_ = false;
  std::string defaultSource_;
  std::vector<DeviceInfo> sources_;
  std::map<std::string, StreamFormat> sourceFormats_;  // rate and channels, by name
};

template <typename Done>
bool Connection::WaitLocked(pa_usec_t usec, Done done) {
  // The state callbacks signal on every change; a timer ends the wait.
  struct Deadline {
    pa_threaded_mainloop* loop;
    bool expired = false;
  } deadline{loop_};
  struct timeval tv;
  pa_time_event* timer = Api()->time_new(
      Api(), After(&tv, usec),
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* d = static_cast<Deadline*>(data);
        d->expired = true;
        pa_threaded_mainloop_signal(d->loop, 0);
      },
      &deadline);
  while (!done() && !deadline.expired) pa_threaded_mainloop_wait(loop_);
  Api()->time_free(timer);
  return done();
}

class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, const StreamFormat& format,
              std::string device, CaptureSink* sink, PlaybackSource* source);
  ~PulseStream() override;

  bool Start() override;
  void Stop() override { Stop(true); }
  void Abort() override { Stop(false); }

  void Stop(bool drainFirst);

  // The transport thread, under the lock.
  void Connect();
  void ContextLost();
  bool Wanted() const { return wanted_; }
  bool Connected() const { return stream_ != nullptr; }
  void Tick();  // a watchdog tick: counts how long the stream has moved nothing, reports xruns
  // Still nothing moved since the last tick: a server that was only slow is not reconnected.
  bool Silent() const {
    return stream_ != nullptr && wanted_ && silentTicks_ >= silentLimit_ && moved_ == movedSeen_;
  }
  void ConnectAgain();
  // The server answered after a stop of its own: the stream's silence was the server's, and is
  // counted anew from here.
  void SilenceCountsAnew() {
    silentTicks_ = 0;
    movedSeen_ = moved_;
  }
  bool MoveTo(const std::string& device) override;
  void SourcesChanged();  // the connection's list is new

 private:
  void Drop();
  // Records from `source` (empty: the default) from now on: moved on the server when the
  // stream runs, else connected anew.
  void MoveStream(const std::string& source);
  void SetMissing(bool missing);
  static void OnMoved(pa_context*, int success, void* self);
  void TellLost();
  void SetDrained();
  static void OnState(pa_stream* stream, void* self);
  void FloatReady();
  std::string FloatSource() const;
  bool FloatFormatDiffers() const;
  static void OnMovedByServer(pa_stream* stream, void* self);
  static void OnRead(pa_stream* stream, std::size_t bytes, void* self);
  static void OnWrite(pa_stream* stream, std::size_t bytes, void* self);
  static void OnXrun(pa_stream* stream, void* self);
  static void OnDrained(pa_stream* stream, int success, void* self);
  static void OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

  const std::shared_ptr<Connection> connection_;
  const StreamFormat format_;
  const bool float_;             // a float capture stream: the source's own rate and channels
  pa_sample_spec floatAsked_{};  // what a float stream asked for at its last connection
  std::size_t frameBytes_;  // of the format the server delivers (float: fixed at each connection)
  // 8-bit playback goes to the server as 16-bit: pipewire-pulse fills an underrun of an 8-bit
  // stream with zero bytes, which in unsigned samples is full-scale DC, a loud click at a
  // clip's start and end. Zero is silence in 16-bit samples.
  const std::size_t widen_;
  CaptureSink* const sink_;
  PlaybackSource* const source_;
  // Under the mainloop lock.
  std::string device_;     // the chosen source (capture), empty for the default
  bool missing_ = false;   // it is not there: the stream records from the default meanwhile
  bool onChosen_ = false;  // the stream was connected with the chosen source's name
  pa_operation* move_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* retry_ = nullptr;
  bool wanted_ = false;    // started and not stopped: connect whenever the server is there
  bool stopping_ = false;  // playing out: nothing more is asked of the source
  bool told_ = false;      // the current loss was told to the sink or source
  XrunEpisodes xruns_;
  std::uint64_t moved_ = 0;
  std::uint64_t movedSeen_ = 0;  // at the last watchdog tick
  int silentTicks_ = 0;
  int silentLimit_ = kSilentTicks;
  // The drain's end, waited for without the mainloop lock.
  std::mutex drainMutex_;
  std::condition_variable drainDone_;
  bool drained_ = false;
};

}  // namespace audio::pulse
