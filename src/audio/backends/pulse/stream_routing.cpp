// Where a stream connects, and how it follows the choice: the connection to the server (record
// or playback, and in which format), a capture stream's chosen source as it comes and goes, and
// a float capture stream's format.
//
// A capture stream on a chosen source follows it: a new choice moves the running stream on the
// server (no reopen, no gap beyond the move); a chosen source that is not there, or goes away,
// has the stream record from the default source meanwhile (one line on standard error), and
// once the source appears again the stream is moved back to it.
//
// A float capture stream (for measuring) takes the source's own rate and channels (the server
// fixes them at each connection) and tells its sink the format once the stream is ready. It is
// never moved on the server: a new choice connects it anew, so that it takes the new source's
// format instead of having the server resample.
//
// Threads and what they touch (the whole table is in pulse_internal.h):
//
//   member                      caller threads (layer)        transport thread (mainloop)
//   PulseStream: stream_,       under the mainloop lock       callbacks (the move, the state,
//   device_, missing_,          (MoveTo, and Connect from     the source list's change)
//   onChosen_, move_,           Start)
//   floatAsked_, frameBytes_
//   the connection's sources    devicesMutex_, through Source, DefaultSource and SourceFormat
#include <cstdint>
#include <string>

#include "audio/backends/pulse/pulse_internal.h"
#include "audio/sound_reports.h"

namespace audio::pulse {
namespace {

// The server's description of our PCM: 8-bit unsigned or 16-bit signed little-endian samples.
pa_sample_spec SampleFormatOf(const StreamFormat& format) {
  return {format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, format.rate,
          static_cast<std::uint8_t>(format.channels)};
}

}  // namespace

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

}  // namespace audio::pulse
