// The native sound backend: libpulse's asynchronous API, which PulseAudio and PipeWire's pulse
// server both speak. A connection (a threaded mainloop and a context) serves capture and the
// device list, a second one playback; the server's state arrives as callbacks on each
// connection's transport thread.
//
// Threads and what they touch:
//
//   member                      caller threads (layer)        transport thread (mainloop)
//   Connection: context_,       under the mainloop lock       callbacks and timers run with
//   ready_, reached_, streams_, (held for a few calls that    the lock held by libpulse
//   stalled_, timers, probe_,   only queue requests)
//   probeLate_
//   subscribed_, refreshing_,   -                             callbacks (the device watch)
//   refreshAgain_, pending_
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
//
// No caller waits on the server but with a limit named beside the wait:
//   - choosing this backend waits for the kernel's answer to the socket (kSocketDeadline), never
//     for the server's: a stopped or hung server still takes the connection, and streams connect
//     once it answers;
//   - listing devices waits for the server's answer (kListDeadline);
//   - a playback stream's stop lets what the server holds play out (kDrainDeadline).
// Opening, starting, moving and stopping otherwise only queue requests. When the server goes away
// the context fails: every stream tells its sink or source once, one line goes to standard error
// for the whole program, and a timer on the transport thread reconnects every half second. Once the
// server is back, every stream that was running connects again; the layer's queues never
// noticed. A stream the server keeps but never feeds (PipeWire's session manager did not link it
// after a restart, or someone unlinked it) connects again once the server shows it still
// answers; a server that was stopped as a whole (SIGSTOP) answers only once it goes on, and its
// streams go on with it, not connected again. Under- and overruns are counted on the transport
// thread, and each episode of them is reported in one line by the watchdog once a tick has passed
// without one.
//
// The capture connection watches the server's sources (a subscription; the list asked again on
// every change, on the transport thread) and keeps the list for whoever asks, without waiting.
// A capture stream on a chosen source follows it: a new choice moves the running stream on the
// server (no reopen, no gap beyond the move); a chosen source that is not there, or goes away,
// has the stream record from the default source meanwhile (one line on standard error), and
// once the source appears again the stream is moved back to it.
//
// A float capture stream (for measuring) takes the source's own rate and channels (the server
// fixes them at each connection) and tells its sink the format once the stream is ready. It is
// never moved on the server: a new choice connects it anew, so that it takes the new source's
// format instead of having the server resample.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "audio/sound_reports.h"
#include "audio/xrun_episodes.h"
#include "platform/Report.h"

namespace audio {
namespace {

using namespace std::chrono_literals;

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
constexpr auto kDrainDeadline = 800ms;                    // playing out before a stop gives up
constexpr pa_usec_t kListDeadline = 3 * PA_USEC_PER_SEC;  // listing devices, the answer included
constexpr pa_usec_t kPlaybackBufferUsec = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kCaptureFragmentUsec = 50 * PA_USEC_PER_MSEC;

class PulseStream;

// The server's description of our PCM: 8-bit unsigned or 16-bit signed little-endian samples.
pa_sample_spec SampleFormatOf(const StreamFormat& format) {
  return {format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, format.rate,
          static_cast<std::uint8_t>(format.channels)};
}

// A float capture stream asks for this and has the server fix the rate and the channels to the
// source's own.
constexpr StreamFormat kFloatRequest{48000, 2, pcm::kFloatBits};
constexpr pa_stream_flags_t kFloatFlags =
    static_cast<pa_stream_flags_t>(PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS);

// The time `usec` from now, as the mainloop's timers take it.
struct timeval* After(struct timeval* tv, pa_usec_t usec) {
  return pa_timeval_add(pa_gettimeofday(tv), usec);
}

// The reason of a request the server left unanswered for `usec`.
std::string NoAnswerWithin(pa_usec_t usec) {
  return "the sound server did not answer within " + std::to_string(usec / PA_USEC_PER_SEC) + " s";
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

// --- Connection ------------------------------------------------------------------------------

// `retried`: a failure of the first attempt is retried like any later one.
// `watchSources`: the connection keeps the source list.
std::shared_ptr<Connection> Connection::Start(const char* threadName, bool retried,
                                              bool watchSources, std::string& error) {
  std::shared_ptr<Connection> c(new Connection);
  c->opened_ = retried;
  c->watchSources_ = watchSources;
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) {
    error = "cannot create the PulseAudio mainloop";
    return nullptr;
  }
  pa_threaded_mainloop_set_name(c->loop_, threadName);
  {
    LoopLock lock(c->loop_);
    c->NewContext();
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0) {
    error = "cannot start the PulseAudio mainloop thread";
    return nullptr;
  }
  return c;
}

// Handed out: from now on failures are retried and stalls looked for. Under the lock.
void Connection::WatchFromNowOn() {
  opened_ = true;
  watchdog_ = Api()->time_new(Api(), nullptr, &Connection::OnWatchdog, this);
  Restart(watchdog_, kWatchdogUsec);
}

std::shared_ptr<Connection> Connection::OpenInBackground(const char* threadName,
                                                         std::string& error) {
  std::shared_ptr<Connection> c = Start(threadName, true, false, error);
  if (!c) return nullptr;
  LoopLock lock(c->loop_);
  c->WatchFromNowOn();
  return c;
}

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

std::shared_ptr<Connection> Connection::Open(std::string& error) {
  std::shared_ptr<Connection> c = Start("vokamir-sound", false, true, error);
  if (!c) return nullptr;
  LoopLock lock(c->loop_);
  // A local socket is accepted or refused at once, whether the server runs or is stopped.
  c->WaitLocked(kSocketDeadline, [&c] { return c->reached_ || c->firstAttemptDone_; });
  if (!c->reached_ && c->firstAttemptDone_) {
    error = c->context_ ? pa_strerror(pa_context_errno(c->context_)) : "no context";
    return nullptr;  // the destructor stops the thread (it takes the lock itself)
  }
  // A server that took the connection is the sound system of this session even while it does
  // not answer (stopped, hung): falling back to ALSA would only reach it again through ALSA's
  // PulseAudio plugin, which waits for it without a deadline. Streams connect once it answers;
  // the watchdog says so if it has not answered by its first tick.
  c->WatchFromNowOn();
  return c;
}

Connection::~Connection() {
  if (loop_ == nullptr) return;
  {
    LoopLock lock(loop_);
    if (retry_) Api()->time_free(retry_);
    if (watchdog_) Api()->time_free(watchdog_);
    DropProbe();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void Connection::Restart(pa_time_event* event, pa_usec_t usec) {
  struct timeval tv;
  Api()->time_restart(event, After(&tv, usec));
}

void Connection::NewContext() {
  DropProbe();
  refreshing_ = false;  // the old context's requests end with it, unanswered
  refreshAgain_ = false;
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kAppName);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kAppId);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kAppId);
  context_ = pa_context_new_with_proplist(Api(), kAppName, props);
  pa_proplist_free(props);
  if (context_ == nullptr) {
    firstAttemptDone_ = true;
    pa_threaded_mainloop_signal(loop_, 0);
    return;
  }
  pa_context_set_state_callback(context_, &Connection::OnState, this);
  // Never start a server on our behalf: the user's session owns that.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    Lost(pa_strerror(pa_context_errno(context_)));
  }
}

void Connection::OnState(pa_context* context, void* self) {
  auto* c = static_cast<Connection*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_AUTHORIZING:
    case PA_CONTEXT_SETTING_NAME:
      c->reached_ = true;
      pa_threaded_mainloop_signal(c->loop_, 0);
      break;
    case PA_CONTEXT_READY:
      c->reached_ = true;
      c->ready_ = true;
      c->firstAttemptDone_ = true;
      c->stalledTicks_ = 0;
      c->stalled_ = false;
      ReportSoundSystemBack();  // prints only after a loss was reported
      c->everReady_ = true;
      if (c->watchSources_) c->WatchSources();
      for (PulseStream* s : c->streams_)
        if (s->Wanted()) s->Connect();
      pa_threaded_mainloop_signal(c->loop_, 0);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      c->Lost(pa_strerror(pa_context_errno(context)));
      break;
    default:
      break;
  }
}

// The server went away (or never answered): streams drop their server side, a retry is timed.
void Connection::Lost(const std::string& why) {
  const bool wasReady = ready_;
  ready_ = false;
  firstAttemptDone_ = true;
  if (!opened_) {
    pa_threaded_mainloop_signal(loop_, 0);
    return;  // the opening thread gives up; no retries for a backend never used
  }
  for (PulseStream* s : streams_) s->ContextLost();
  if (watchSources_) {
    bool wasKnown;
    {
      std::lock_guard lock(devicesMutex_);
      wasKnown = std::exchange(sourcesKnown_, false);
    }
    if (wasKnown) CaptureDevicesChanged();  // none known until the server is back
  }
  if (wasReady || !everReady_) ReportSoundSystemLost("the sound server went away: " + why);
  if (retry_ == nullptr) retry_ = Api()->time_new(Api(), nullptr, &Connection::OnRetry, this);
  Restart(retry_, kRetryUsec);
}

void Connection::OnRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* c = static_cast<Connection*>(self);
  c->Api()->time_restart(c->retry_, nullptr);
  if (!c->ready_) c->NewContext();
}

// A server that is alive but does not answer (stopped, or hung) fails nothing: the watchdog
// notices that running streams move no data and says so once. A stream that alone moves nothing
// is connected again, but only once the server answers a question, and at once: a stopped server
// is not handed new streams it cannot serve, and one that answers only once it goes on again
// (a watchdog tick came first) had stopped as a whole, its streams with it, which go on by
// themselves.
void Connection::OnWatchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* c = static_cast<Connection*>(self);
  c->Restart(c->watchdog_, kWatchdogUsec);
  if (!c->everReady_) {
    // Reached but never answered: a server stopped or hung since before the program started.
    // Said once, to a program that waits on it for sound; a device list says so its own way.
    c->stalled_ = true;
    if (std::any_of(c->streams_.begin(), c->streams_.end(),
                    [](const PulseStream* s) { return s->Wanted(); }))
      ReportSoundSystemNotAnswering();
  }
  bool silent = false;
  bool running = false;
  for (PulseStream* s : c->streams_) {
    s->Tick();
    silent = silent || s->Silent();
    running = running || (s->Wanted() && s->Connected());
  }
  if (c->probe_ != nullptr) c->probeLate_ = true;  // asked a tick ago, and not answered yet
  if (silent && c->ready_ && c->probe_ == nullptr) {
    c->probeLate_ = false;
    c->probe_ = pa_context_get_server_info(c->context_, &Connection::OnProbed, c);
  }
  if (!c->ready_ || !running || c->activity_ != c->activitySeen_) {
    c->activitySeen_ = c->activity_;
    c->stalledTicks_ = 0;
    return;
  }
  if (++c->stalledTicks_ == kStalledTicks && !c->stalled_) {
    c->stalled_ = true;
    ReportSoundSystemLost("the sound server does not answer");
  }
}

void Connection::OnProbed(pa_context*, const pa_server_info*, void* self) {
  auto* c = static_cast<Connection*>(self);
  pa_operation_unref(c->probe_);  // libpulse holds its own reference while it calls back
  c->probe_ = nullptr;
  const bool late = std::exchange(c->probeLate_, false);
  for (PulseStream* s : c->streams_) {
    if (!s->Silent()) continue;
    if (late) {
      s->SilenceCountsAnew();
    } else {
      s->ConnectAgain();
    }
  }
}

// Forgets the question; its callback does not run afterwards.
void Connection::DropProbe() {
  probeLate_ = false;
  if (probe_ == nullptr) return;
  if (pa_operation_get_state(probe_) == PA_OPERATION_RUNNING) pa_operation_cancel(probe_);
  pa_operation_unref(probe_);
  probe_ = nullptr;
}

// Under the lock, once the context is ready: the server tells of every source that comes, goes
// or changes, and of a new default; each time the list is asked for again.
void Connection::WatchSources() {
  pa_context_set_subscribe_callback(context_, &Connection::OnSourceEvent, this);
  if (pa_operation* op =
          pa_context_subscribe(context_,
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                   PA_SUBSCRIPTION_MASK_SERVER),
                               nullptr, nullptr))
    pa_operation_unref(op);
  RefreshSources();
}

void Connection::OnSourceEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t,
                               void* self) {
  static_cast<Connection*>(self)->RefreshSources();
}

// The server's default source first, then the list; one request at a time. The requests need no
// handle: they end with the context, whose callbacks never run after it was let go of.
void Connection::RefreshSources() {
  if (!ready_) return;
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  pa_operation* op = pa_context_get_server_info(context_, &Connection::OnServerInfo, this);
  if (op == nullptr) return;
  refreshing_ = true;
  pa_operation_unref(op);
}

void Connection::OnServerInfo(pa_context* context, const pa_server_info* info, void* self) {
  auto* c = static_cast<Connection*>(self);
  c->pendingDefault_ = info && info->default_source_name ? info->default_source_name : "";
  c->pending_.clear();
  c->pendingFormats_.clear();
  pa_operation* op = pa_context_get_source_info_list(context, &Connection::OnSourceInfo, c);
  if (op == nullptr) {
    c->refreshing_ = false;
    return;
  }
  pa_operation_unref(op);
}

void Connection::OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* c = static_cast<Connection*>(self);
  if (eol == 0) {
    if (info != nullptr) {
      c->pending_.push_back({info->name ? info->name : "",
                             info->description ? info->description : "",
                             info->name != nullptr && c->pendingDefault_ == info->name});
      if (info->name != nullptr)
        c->pendingFormats_[info->name] = {info->sample_spec.rate, info->sample_spec.channels,
                                          pcm::kFloatBits};
    }
    return;
  }
  c->refreshing_ = false;
  if (eol > 0) {
    bool changed;
    {
      std::lock_guard lock(c->devicesMutex_);
      changed = !c->sourcesKnown_ || c->sources_ != c->pending_ ||
                c->sourceFormats_ != c->pendingFormats_;
      c->sources_.swap(c->pending_);
      c->sourceFormats_.swap(c->pendingFormats_);
      c->defaultSource_ = c->pendingDefault_;
      c->sourcesKnown_ = true;
    }
    if (changed) {
      for (PulseStream* s : c->streams_) s->SourcesChanged();
      CaptureDevicesChanged();
    }
  }
  if (std::exchange(c->refreshAgain_, false)) c->RefreshSources();
}

bool Connection::KnownSources(std::vector<DeviceInfo>& devices, std::string& error) const {
  std::lock_guard lock(devicesMutex_);
  if (!sourcesKnown_) {
    error = "the sound server has not answered yet";
    return false;
  }
  devices = sources_;
  return true;
}

Connection::Seen Connection::Source(const std::string& name) const {
  std::lock_guard lock(devicesMutex_);
  if (!sourcesKnown_) return Seen::kUnknown;
  const bool there = std::any_of(sources_.begin(), sources_.end(),
                                 [&name](const DeviceInfo& d) { return d.name == name; });
  return there ? Seen::kThere : Seen::kNotThere;
}

std::string Connection::DefaultSource() const {
  std::lock_guard lock(devicesMutex_);
  return defaultSource_;
}

bool Connection::SourceFormat(const std::string& name, StreamFormat& format) const {
  std::lock_guard lock(devicesMutex_);
  const auto it = sourceFormats_.find(name);
  if (it == sourceFormats_.end()) return false;
  format = it->second;
  return true;
}

void Connection::Activity() {
  ++activity_;
  if (stalled_) {
    stalled_ = false;
    ReportSoundSystemBack();
  }
}

// The sources with their descriptions and the default one, asked of the server with a deadline.
bool Connection::ListSources(std::vector<DeviceInfo>& devices, std::string& error) {
  struct Request {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 2;
    std::string defaultSource;
    std::vector<DeviceInfo> sources;
  } request;
  pa_operation* server = nullptr;
  pa_operation* list = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kListDeadline);
  {
    LoopLock lock(loop_);
    // A connection just made answers within milliseconds; a stopped server never.
    if (!WaitLocked(kListDeadline, [this] { return ready_; })) {
      error = NoAnswerWithin(kListDeadline);
      return false;
    }
    server = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* r = static_cast<Request*>(data);
          std::lock_guard lock(r->mutex);
          if (info && info->default_source_name) r->defaultSource = info->default_source_name;
          --r->pending;
          r->done.notify_all();
        },
        &request);
    list = pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* r = static_cast<Request*>(data);
          std::lock_guard lock(r->mutex);
          if (eol != 0) {
            --r->pending;
            r->done.notify_all();
          } else if (info != nullptr) {
            r->sources.push_back(
                {info->name ? info->name : "", info->description ? info->description : "", false});
          }
        },
        &request);
    if (server == nullptr || list == nullptr) {
      if (server) pa_operation_cancel(server), pa_operation_unref(server);
      if (list) pa_operation_cancel(list), pa_operation_unref(list);
      error = pa_strerror(pa_context_errno(context_));
      return false;
    }
  }
  bool answered;
  {
    std::unique_lock lock(request.mutex);
    answered = request.done.wait_until(lock, deadline, [&] { return request.pending <= 0; });
  }
  {
    LoopLock lock(loop_);  // no callback runs once the operations are cancelled under the lock
    for (pa_operation* op : {server, list}) {
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
  }
  if (!answered) {
    error = NoAnswerWithin(kListDeadline);
    return false;
  }
  devices = std::move(request.sources);
  for (DeviceInfo& d : devices) d.isDefault = d.name == request.defaultSource;
  return true;
}

// --- PulseStream -----------------------------------------------------------------------------

PulseStream::PulseStream(std::shared_ptr<Connection> connection, const StreamFormat& format,
                         std::string device, CaptureSink* sink, PlaybackSource* source)
    : connection_(std::move(connection)),
      format_(format),
      float_(format.bitsPerSample == pcm::kFloatBits),
      frameBytes_(format.FrameBytes()),
      widen_(source != nullptr && format.bitsPerSample == 8 ? 2 : 1),
      sink_(sink),
      source_(source),
      device_(std::move(device)) {
  LoopLock lock(connection_->Loop());
  connection_->Register(this);
}

PulseStream::~PulseStream() {
  Stop(false);
  LoopLock lock(connection_->Loop());
  ReportLastXruns(xruns_, sink_ != nullptr ? "input" : "output");
  if (retry_) connection_->Api()->time_free(retry_);
  connection_->Unregister(this);
}

bool PulseStream::Start() {
  LoopLock lock(connection_->Loop());
  wanted_ = true;
  stopping_ = false;
  if (stream_ == nullptr && connection_->Context() != nullptr) Connect();
  return true;  // with the server away, the stream connects once it is back
}

void PulseStream::Stop(bool drainFirst) {
  pa_operation* drain = nullptr;
  {
    LoopLock lock(connection_->Loop());
    wanted_ = false;
    if (drainFirst && source_ != nullptr && stream_ != nullptr &&
        pa_stream_get_state(stream_) == PA_STREAM_READY) {
      stopping_ = true;
      {
        std::lock_guard done(drainMutex_);
        drained_ = false;
      }
      drain = pa_stream_drain(stream_, &PulseStream::OnDrained, this);
    }
  }
  if (drain != nullptr) {
    // Let what the server holds play out, unless the server hangs.
    std::unique_lock done(drainMutex_);
    drainDone_.wait_for(done, kDrainDeadline, [this] { return drained_; });
  }
  LoopLock lock(connection_->Loop());
  if (drain != nullptr) {
    if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING) pa_operation_cancel(drain);
    pa_operation_unref(drain);
  }
  if (retry_) connection_->Api()->time_restart(retry_, nullptr);
  Drop();
}

void PulseStream::Connect() {
  pa_context* context = connection_->Context();
  if (context == nullptr || stream_ != nullptr) return;
  pa_sample_spec sampleFormat = SampleFormatOf(format_);
  if (widen_ == 2) sampleFormat.format = PA_SAMPLE_S16LE;
  if (float_) {
    // The source's own format when the list says it. PulseAudio fixes the stream to the source's
    // rate and channels anyway; PipeWire's pulse server takes the channels asked for and gives
    // the rate its graph runs at, which is the rate the source's samples have there.
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    StreamFormat own;
    if (connection_->SourceFormat(FloatSource(), own) && own.rate > 0 && own.channels > 0 &&
        own.channels <= PA_CHANNELS_MAX) {
      sampleFormat.rate = own.rate;
      sampleFormat.channels = static_cast<std::uint8_t>(own.channels);
    }
    floatAsked_ = sampleFormat;
  }
  stream_ = pa_stream_new(context, kAppName, &sampleFormat, nullptr);
  if (stream_ == nullptr) {
    ReportSoundSystemLost(std::string("cannot make a stream: ") +
                          pa_strerror(pa_context_errno(context)));
    return;
  }
  pa_stream_set_state_callback(stream_, &PulseStream::OnState, this);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int result;
  if (sink_ != nullptr) {
    attr.fragsize =
        static_cast<std::uint32_t>(pa_usec_to_bytes(kCaptureFragmentUsec, &sampleFormat));
    pa_stream_set_read_callback(stream_, &PulseStream::OnRead, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::OnXrun, this);
    if (float_) pa_stream_set_moved_callback(stream_, &PulseStream::OnMovedByServer, this);
    // The chosen source when it is there (or while the list is not known yet: a source that is
    // not there fails the stream, or is seen missing once the list comes), else the default.
    if (!device_.empty()) {
      const Connection::Seen seen = connection_->Source(device_);
      if (seen != Connection::Seen::kUnknown) SetMissing(seen == Connection::Seen::kNotThere);
    }
    onChosen_ = !device_.empty() && !missing_;
    // Fragments of one block, and the source asked for that latency: left to itself a source
    // nobody else records from runs at its largest latency (2 s on PulseAudio) and delivers
    // forty blocks at once. A source already run at a lower latency for others keeps it.
    result = pa_stream_connect_record(
        stream_, onChosen_ ? device_.c_str() : nullptr, &attr,
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (float_ ? kFloatFlags : 0)));
  } else {
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackBufferUsec, &sampleFormat));
    pa_stream_set_write_callback(stream_, &PulseStream::OnWrite, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::OnXrun, this);
    result =
        pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr);
  }
  if (result < 0) Drop();  // the state callback does not run: retried with the context
}

// Lets go of the server side of the stream; no callback of it runs afterwards.
void PulseStream::Drop() {
  if (move_ != nullptr) {
    if (pa_operation_get_state(move_) == PA_OPERATION_RUNNING) pa_operation_cancel(move_);
    pa_operation_unref(move_);
    move_ = nullptr;
  }
  if (stream_ == nullptr) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  SetDrained();
}

void PulseStream::Tick() {
  xruns_.Look(sink_ != nullptr ? "input" : "output");
  if (stream_ == nullptr || !wanted_ || moved_ != movedSeen_) {
    movedSeen_ = moved_;
    silentTicks_ = 0;
    if (stream_ != nullptr && wanted_) silentLimit_ = kSilentTicks;  // it moves: the wait resets
    return;
  }
  ++silentTicks_;
}

// The server keeps the stream but feeds it nothing: a new stream asks it to be routed again.
// Said once while it stays silent; each further attempt waits twice as long.
void PulseStream::ConnectAgain() {
  if (silentLimit_ == kSilentTicks) {
    report::Line("a sound stream moved nothing for %d s; connecting it again",
                 silentTicks_ * static_cast<int>(kWatchdogUsec / PA_USEC_PER_SEC));
  }
  silentTicks_ = 0;
  silentLimit_ = std::min(2 * silentLimit_, kMostSilentTicks);
  Drop();
  Connect();
}

bool PulseStream::MoveTo(const std::string& device) {
  if (sink_ == nullptr) return false;
  LoopLock lock(connection_->Loop());
  device_ = device;
  missing_ = false;
  if (!wanted_) return true;  // connects there when started
  if (device_.empty()) {
    ReportCaptureDeviceBack(device_);  // a missing choice is no longer the choice
    MoveStream(connection_->DefaultSource());
    return true;
  }
  if (connection_->Source(device_) == Connection::Seen::kNotThere) {
    SetMissing(true);
    MoveStream(connection_->DefaultSource());
  } else {
    ReportCaptureDeviceBack(device_);
    MoveStream(device_);
  }
  return true;
}

// The connection's list changed: a chosen source that went away, or came back.
void PulseStream::SourcesChanged() {
  if (float_ && wanted_ && FloatFormatDiffers()) {
    // The source runs at another format than the stream got (its format was not known at the
    // connection, or it changed): connected anew in the source's own.
    Drop();
    Connect();
    return;
  }
  if (sink_ == nullptr || device_.empty() || !wanted_) return;
  const Connection::Seen seen = connection_->Source(device_);
  if (seen == Connection::Seen::kNotThere && !missing_) {
    // Whatever the server does with a stream whose source went (PulseAudio may end it,
    // PipeWire's session manager may leave it unlinked), the default takes it at once.
    SetMissing(true);
    Drop();
    Connect();
  } else if (seen == Connection::Seen::kThere && missing_) {
    SetMissing(false);
    MoveStream(device_);
  }
}

void PulseStream::MoveStream(const std::string& source) {
  if (float_) {
    // Connected anew where it belongs, in that source's format.
    Drop();
    Connect();
    return;
  }
  if (stream_ != nullptr && !source.empty() && pa_stream_get_state(stream_) == PA_STREAM_READY) {
    if (move_ != nullptr) {
      if (pa_operation_get_state(move_) == PA_OPERATION_RUNNING) pa_operation_cancel(move_);
      pa_operation_unref(move_);
    }
    move_ = pa_context_move_source_output_by_name(pa_stream_get_context(stream_),
                                                  pa_stream_get_index(stream_), source.c_str(),
                                                  &PulseStream::OnMoved, this);
    if (move_ != nullptr) {
      onChosen_ = source == device_;
      return;
    }
  }
  // Not running yet, or the server would not move it: connected anew where it belongs.
  Drop();
  Connect();
}

void PulseStream::OnMoved(pa_context*, int success, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  pa_operation_unref(s->move_);
  s->move_ = nullptr;
  if (success == 0) {
    if (s->wanted_) {
      s->Drop();
      s->Connect();
    }
    return;
  }
  // The stream asks the source it came to for its fragments, as it asked the one it connected
  // to: a source that runs for others at a larger latency would otherwise go on with theirs.
  if (s->stream_ != nullptr && pa_stream_get_state(s->stream_) == PA_STREAM_READY) {
    if (const pa_buffer_attr* now = pa_stream_get_buffer_attr(s->stream_)) {
      pa_buffer_attr attr = *now;
      attr.fragsize = static_cast<std::uint32_t>(
          pa_usec_to_bytes(kCaptureFragmentUsec, pa_stream_get_sample_spec(s->stream_)));
      if (pa_operation* op = pa_stream_set_buffer_attr(s->stream_, &attr, nullptr, nullptr))
        pa_operation_unref(op);
    }
  }
}

void PulseStream::SetMissing(bool missing) {
  if (missing == missing_) return;
  missing_ = missing;
  if (missing) {
    ReportCaptureDeviceMissing(device_);
  } else {
    ReportCaptureDeviceBack(device_);
  }
}

void PulseStream::TellLost() {
  if (told_ || !wanted_) return;
  told_ = true;
  if (sink_ != nullptr) sink_->OnDeviceLost();
  if (source_ != nullptr) source_->OnDeviceLost();
}

void PulseStream::ContextLost() {
  Drop();
  TellLost();
  if (retry_) connection_->Api()->time_restart(retry_, nullptr);
}

void PulseStream::SetDrained() {
  std::lock_guard done(drainMutex_);
  drained_ = true;
  drainDone_.notify_all();
}

void PulseStream::OnState(pa_stream* stream, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      s->told_ = false;
      if (s->float_) s->FloatReady();
      s->connection_->Activity();
      break;
    case PA_STREAM_FAILED: {
      // The stream alone failed (its device went away, the server refused it): try again on a
      // timer while the server is there. A failing server is handled by the connection.
      pa_context* context = pa_stream_get_context(stream);
      const std::string why = pa_strerror(pa_context_errno(context));
      const bool onChosen = s->onChosen_;
      s->Drop();
      if (pa_context_get_state(context) != PA_CONTEXT_READY) break;
      if (onChosen && s->wanted_) {
        // The chosen source is not there (or went away): the default until it is back.
        s->SetMissing(true);
        s->Connect();
        break;
      }
      s->TellLost();
      ReportSoundSystemLost("a sound stream failed: " + why);
      if (s->retry_ == nullptr)
        s->retry_ = s->connection_->Api()->time_new(s->connection_->Api(), nullptr,
                                                    &PulseStream::OnRetry, s);
      struct timeval tv;
      s->connection_->Api()->time_restart(s->retry_, After(&tv, kRetryUsec));
      break;
    }
    default:
      break;
  }
}

// The server fixed the rate and the channels: the sink learns them before the first samples, and
// the fragments are asked for again in that format (they were sized in the one requested).
void PulseStream::FloatReady() {
  const pa_sample_spec* sample = pa_stream_get_sample_spec(stream_);
  if (sample == nullptr) return;
  const StreamFormat format{sample->rate, sample->channels, pcm::kFloatBits};
  frameBytes_ = format.FrameBytes();
  if (format.rate != floatAsked_.rate || format.channels != floatAsked_.channels) {
    if (const pa_buffer_attr* now = pa_stream_get_buffer_attr(stream_)) {
      pa_buffer_attr attr = *now;
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kCaptureFragmentUsec, sample));
      if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr))
        pa_operation_unref(op);
    }
  }
  sink_->OnFormat(format);
}

// The source a float stream records from, as far as the connection knows.
std::string PulseStream::FloatSource() const {
  const bool chosen =
      !device_.empty() && !missing_ && connection_->Source(device_) != Connection::Seen::kNotThere;
  return chosen ? device_ : connection_->DefaultSource();
}

// A float stream that runs, connected with another format than its source's as the list has it
// now. (What it asked for, not what it got: PipeWire's pulse server gives its graph's rate
// whatever the source says, and asking again would give the same.)
bool PulseStream::FloatFormatDiffers() const {
  if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
  StreamFormat own;
  return connection_->SourceFormat(FloatSource(), own) &&
         (own.rate != floatAsked_.rate || own.channels != floatAsked_.channels);
}

// Moved by the sound system (the user, or a source that went): the server now resamples into the
// format the stream has, and what comes next does not follow what came before.
void PulseStream::OnMovedByServer(pa_stream*, void* self) {
  static_cast<PulseStream*>(self)->sink_->OnDiscontinuity();
}

void PulseStream::OnRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                          void* self) {
  api->time_restart(event, nullptr);
  auto* s = static_cast<PulseStream*>(self);
  if (s->wanted_) s->Connect();
}

// Takes what the callback says is readable: every libpulse call costs a system call (its fork
// check), and a packet arrives every few milliseconds. What comes meanwhile calls back again.
void PulseStream::OnRead(pa_stream* stream, std::size_t readable, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (readable > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    readable -= std::min(readable, bytes);
    // A hole in the stream (data null) holds nothing to record.
    if (data != nullptr && s->wanted_) {
      s->sink_->OnCaptured(static_cast<const std::uint8_t*>(data), bytes - bytes % s->frameBytes_);
    } else if (data == nullptr && s->wanted_) {
      s->sink_->OnDiscontinuity();
    }
    pa_stream_drop(stream);
    s->moved_ += bytes;
  }
  s->connection_->Activity();
}

void PulseStream::OnWrite(pa_stream* stream, std::size_t bytes, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  if (s->stopping_) return;
  const std::size_t frameBytes = s->frameBytes_ * s->widen_;  // as the server takes them
  while (bytes >= frameBytes) {
    void* buffer = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) return;
    size = std::min(size, bytes);
    size -= size % frameBytes;
    if (size == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    s->source_->OnPlay(out, size / s->widen_);
    if (s->widen_ == 2) {
      // Unsigned 8-bit to signed 16-bit little-endian, in place from the end.
      for (std::size_t i = size / 2; i-- > 0;) {
        out[2 * i + 1] = pcm::FlipSign8(out[i]);
        out[2 * i] = 0;
      }
    }
    if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= size;
    s->moved_ += size;
  }
  s->connection_->Activity();
}

void PulseStream::OnXrun(pa_stream*, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  if (s->stopping_) return;  // a stream played out runs dry by design
  s->xruns_.Count();
  if (s->sink_ != nullptr) s->sink_->OnDiscontinuity();
}

void PulseStream::OnDrained(pa_stream*, int, void* self) {
  static_cast<PulseStream*>(self)->SetDrained();
}

// --- Backend ---------------------------------------------------------------------------------

class PulseBackend final : public Backend {
 public:
  explicit PulseBackend(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  std::unique_ptr<Stream> OpenCapture(const StreamFormat& format, const std::string& device,
                                      CaptureSink& sink, std::string& error) override {
    if (!Supported(format, error)) return nullptr;
    return std::make_unique<PulseStream>(connection_, format, device, &sink, nullptr);
  }
  std::unique_ptr<Stream> OpenFloatCapture(const std::string& device, CaptureSink& sink,
                                           std::string&) override {
    return std::make_unique<PulseStream>(connection_, kFloatRequest, device, &sink, nullptr);
  }
  std::unique_ptr<Stream> OpenPlayback(const StreamFormat& format, PlaybackSource& source,
                                       std::string& error) override {
    if (!Supported(format, error)) return nullptr;
    std::shared_ptr<Connection> connection = PlaybackConnection(error);
    if (!connection) return nullptr;
    return std::make_unique<PulseStream>(std::move(connection), format, std::string(), nullptr,
                                         &source);
  }
  bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) override {
    return connection_->ListSources(devices, error);
  }
  bool KnownCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) override {
    return connection_->KnownSources(devices, error);
  }
  bool WatchesDevices() const override { return true; }
  std::string Name() const override { return "PulseAudio"; }
  bool Answers() const override {
    LoopLock lock(connection_->Loop());
    return connection_->Answers();
  }

 private:
  // Every format the layer runs is one the server takes.
  static bool Supported(const StreamFormat& format, std::string& error) {
    if (pcm::IsRunnable(format)) return true;
    error = "the sound server cannot run " + pcm::Describe(format);
    return false;
  }

  // Playback has a connection of its own. pipewire-pulse holds back a client's record data
  // while other messages to that client wait to be sent, and on a busy machine the playback
  // stream's data requests are always waiting when the record data is ready: capture would
  // starve for good. Opened on first use, and kept.
  std::shared_ptr<Connection> PlaybackConnection(std::string& error) {
    std::lock_guard<std::mutex> lock(playbackMutex_);
    if (!playback_) playback_ = Connection::OpenInBackground("vokamir-play", error);
    return playback_;
  }

  const std::shared_ptr<Connection> connection_;
  std::mutex playbackMutex_;
  std::shared_ptr<Connection> playback_;
};

}  // namespace

std::shared_ptr<Backend> MakePulseBackend(std::string& error) {
  std::shared_ptr<Connection> connection = Connection::Open(error);
  if (!connection) return nullptr;
  return std::make_shared<PulseBackend>(std::move(connection));
}

}  // namespace audio
