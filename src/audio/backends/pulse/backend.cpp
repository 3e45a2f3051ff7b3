// The native backend the layer holds, and how its two connections open and close: the capture
// connection (with the device watch) when the backend is chosen, the playback one on first use.
//
// Choosing this backend waits for the kernel's answer to the socket (kSocketDeadline), never for
// the server's: a stopped or hung server still takes the connection, and streams connect once it
// answers.
//
// Threads and what they touch (the whole table is in pulse_internal.h):
//
//   member                      caller threads (layer)        transport thread (mainloop)
//   Connection: context_,       under the mainloop lock       the state callback, with the
//   ready_, reached_,           (opening waits on it; the     lock held by libpulse (it signals
//   firstAttemptDone_, timers,  destructor frees the timers)  every change)
//   probe_
//   PulseBackend::playback_     playbackMutex_                -
//
// A connection is opened and closed on a caller thread; Start sets its options before the
// transport thread runs.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/backend_choice.h"
#include "audio/backends/pulse/pulse_internal.h"

namespace audio {
namespace pulse {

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

namespace {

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
}  // namespace pulse

std::shared_ptr<Backend> MakePulseBackend(std::string& error) {
  std::shared_ptr<pulse::Connection> connection = pulse::Connection::Open(error);
  if (!connection) return nullptr;
  return std::make_shared<pulse::PulseBackend>(std::move(connection));
}

}  // namespace audio
