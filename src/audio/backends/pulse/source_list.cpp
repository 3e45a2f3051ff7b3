// The capture connection's sources. The connection watches the server's sources (a
// subscription; the list asked again on every change, on the transport thread) and keeps the
// list for whoever asks, without waiting. ListSources asks the server itself and waits for the
// answer, up to kListDeadline.
//
// Threads and what they touch (the whole table is in pulse_internal.h):
//
//   member                      caller threads (layer)        transport thread (mainloop)
//   Connection: context_,       under the mainloop lock (to   callbacks run with the lock held
//   ready_                      ask for the list)             by libpulse
//   refreshing_, refreshAgain_, -                             callbacks (the device watch)
//   pending_, pendingDefault_,
//   pendingFormats_
//   sources_, defaultSource_,   devicesMutex_ (the list as    devicesMutex_, with the mainloop
//   sourcesKnown_,              last seen; never waits)       lock held (it is taken second)
//   sourceFormats_
//   ListSources' Request        its mutex                     its mutex (the answers)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/backends/pulse/pulse_internal.h"
#include "audio/capture_device.h"

namespace audio::pulse {
namespace {

// The reason of a request the server left unanswered for `usec`.
std::string NoAnswerWithin(pa_usec_t usec) {
  return "the sound server did not answer within " + std::to_string(usec / PA_USEC_PER_SEC) + " s";
}

}  // namespace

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

}  // namespace audio::pulse
