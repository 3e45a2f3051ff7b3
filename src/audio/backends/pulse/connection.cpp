// A connection's context and its life on the transport thread: a new context for every attempt,
// the server's state as it changes, losses and reconnection, and the watchdog that looks for a
// server that is there but does not answer.
//
// Threads and what they touch (the whole table is in pulse_internal.h):
//
//   member                      caller threads (layer)        transport thread (mainloop)
//   Connection: context_,       under the mainloop lock       callbacks and timers run with
//   ready_, reached_, streams_, (held for a few calls that    the lock held by libpulse
//   stalled_, timers, probe_,   only queue requests)
//   probeLate_
//   refreshing_, refreshAgain_  -                             reset with each new context
//   sourcesKnown_               devicesMutex_ (the list as    devicesMutex_, with the mainloop
//                               last seen; never waits)       lock held (it is taken second)
//
// Everything here runs under the mainloop lock: on the transport thread, or on the thread that
// opens the connection (Start's first NewContext, WatchFromNowOn's Restart in backend.cpp).
//
// When the server goes away the context fails: every stream tells its sink or source once, one
// line goes to standard error for the whole program, and a timer on the transport thread
// reconnects every half second. Once the server is back, every stream that was running connects
// again; the layer's queues never noticed. A stream the server keeps but never feeds (PipeWire's
// session manager did not link it after a restart, or someone unlinked it) connects again once
// the server shows it still answers; a server that was stopped as a whole (SIGSTOP) answers only
// once it goes on, and its streams go on with it, not connected again. Under- and overruns are
// counted on the transport thread, and each episode of them is reported in one line by the
// watchdog once a tick has passed without one.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "audio/backends/pulse/pulse_internal.h"
#include "audio/capture_device.h"
#include "audio/sound_reports.h"

namespace audio::pulse {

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

void Connection::Activity() {
  ++activity_;
  if (stalled_) {
    stalled_ = false;
    ReportSoundSystemBack();
  }
}

}  // namespace audio::pulse
