// A stream's life on its connection: started and stopped by the layer, dropped when the server
// goes and connected again when it is back, watched for silence by the watchdog, and fed by the
// data callbacks (capture hands the sink what the server read, playback asks the source for
// what the server will play). Where it connects is in stream_routing.cpp.
//
// Threads and what they touch (the whole table is in pulse_internal.h):
//
//   member                      caller threads (layer)        transport thread (mainloop)
//   PulseStream: stream_,       under the mainloop lock       callbacks and the watchdog
//   wanted_, stopping_, told_,
//   moved_, silentTicks_,
//   retry_, frameBytes_
//   PulseStream::xruns_         -                             counted by the xrun callback,
//                                                             reported by the watchdog
//   PulseStream::drained_       drainMutex_                   drainMutex_ (drain callback)
//
// A playback stream's stop lets what the server holds play out, waiting for the drain callback
// without the mainloop lock, up to kDrainDeadline.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "audio/backends/pulse/pulse_internal.h"
#include "audio/sound_reports.h"
#include "platform/Report.h"

namespace audio::pulse {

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

}  // namespace audio::pulse
