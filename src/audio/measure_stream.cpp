// The measuring stream: a float capture stream of the current backend, a single-producer,
// single-consumer ring of samples between its real-time callback and the owner, and beside it a
// small ring of events (a gap, a new format) placed at the sample position where they happened.
//
// Threads and what they touch:
//
//   member                 producer (the backend's      owner (Read, Open,     any thread
//                          callback, one at a time)     Close)                 (MoveTo, Abandon)
//   samples_               writes ahead of written_     reads behind written_  -
//   written_, eventWrite_  stores (release)             loads (acquire)        -
//   read_, eventRead_      loads (acquire)              stores (release)       -
//   events_[]              fills a slot, then publishes reads a published one  -
//   pendingGap_, drops_    exchange / add               drops_: loads          pendingGap_: store
//   emptiedNs_             loads (at a drop)            stores
//   producer state (write_, mask_, channels_, deviceChannels_, pending_...): the producer's
//   owner state (readMask_, format_, gaps_, episode...): the owner's
//   stream_, closed_       -                            control_               control_
//
// The producer neither allocates, locks nor writes: it copies, and publishes with atomic stores.
// The ring is allocated once at the largest size it may need; only the part the current format
// uses (a power of two, at least a second) is ever touched, so a 48 kHz stereo stream keeps half
// a megabyte resident. That part changes size only at a new format, and only once the owner has
// read everything before it: meanwhile the new format's first samples are dropped (they begin a
// new stretch anyway). Samples that find the ring full are dropped too, and the owner learns of
// the gap where they were. The drop is counted against measuring (one line per episode) only when
// the owner has not emptied the ring for half a second: audio that comes at its own pace takes
// that long to fill half of it. A ring filled faster was handed audio faster than it plays, as a
// server that was stopped hands over what it held back once it goes on: a gap all the same, but
// measuring did not fall behind.
#include "audio/measure_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "audio/device_registry.h"
#include "audio/open_checks.h"
#include "audio/sound_reports.h"
#include "platform/Report.h"

namespace audio {
namespace {

// The smallest ring part, and the largest: a second at the largest rate, in stereo.
constexpr std::size_t kSmallestRing = 4096;
constexpr std::size_t kLargestRing =
    std::bit_ceil(std::size_t{MeasureStream::kLargestFullRate} * 2);
// Events not yet read: far more than a reader polling every few tens of milliseconds meets.
constexpr std::size_t kEvents = 64;
// An episode of a ring not emptied in time ends once this passes without a new one.
constexpr auto kEpisodeQuiet = std::chrono::seconds(1);
// A drop is measuring's own doing when the owner has not emptied the ring for this long: half of
// the least the ring holds (MeasureStream::kRingSeconds).
constexpr std::int64_t kBehindNs = 500'000'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::size_t RingFor(std::uint32_t rate, std::uint16_t channels) {
  const double samples = std::ceil(double(rate) * channels * MeasureStream::kRingSeconds);
  const std::size_t need = static_cast<std::size_t>(std::max(samples, 1.0));
  return std::clamp(std::bit_ceil(need), kSmallestRing, kLargestRing);
}

}  // namespace

class MeasureStream::Core final : public wave::Device, public CaptureSink {
 public:
  Core() : samples_(new float[kLargestRing]), emptiedNs_(NowNs()) {}
  ~Core() override { Stop(); }

  bool Open(std::string& error) {
    std::lock_guard control(control_);
    backend_ = CurrentBackend();
    stream_ = backend_->OpenFloatCapture(CaptureDevice(), *this, error);
    if (!stream_) return false;
    if (!stream_->Start()) {
      stream_.reset();
      error = "the sound input does not start";
      return false;
    }
    return true;
  }

  // Stops the stream for good: no callback of it runs once this returns.
  void Stop() {
    std::unique_ptr<Stream> stream;
    {
      std::lock_guard control(control_);
      closed_ = true;
      stream = std::move(stream_);
    }
    if (stream) stream->Stop();
  }

  void Abandon() override { Stop(); }

  // Any thread: the layer's capture device changed.
  void MoveTo(const std::string& name) override {
    std::lock_guard control(control_);
    if (closed_ || !stream_) return;
    pendingGap_.store(true, std::memory_order_release);
    if (stream_->MoveTo(name)) return;
    std::string error;
    std::unique_ptr<Stream> fresh = backend_->OpenFloatCapture(name, *this, error);
    if (!fresh) {
      wave::ReportOpenFailure("input for measuring", error);
      return;  // the old stream goes on
    }
    stream_->Stop();  // no callback of it runs after this: one producer at a time
    stream_ = std::move(fresh);
    stream_->Start();
  }

  // --- the producer ---------------------------------------------------------------------------

  void OnFormat(const StreamFormat& format) override {
    if (format.channels == 0 || format.rate == 0) {
      formatKnown_ = false;  // nothing to record in
      return;
    }
    pending_.rate = format.rate;
    pending_.channels = std::min<std::uint16_t>(format.channels, 2);
    pending_.ring = RingFor(format.rate, pending_.channels);
    pendingDeviceChannels_ = format.channels;
    formatPending_ = true;
  }

  void OnDiscontinuity() override { pendingGap_.store(true, std::memory_order_release); }
  void OnDeviceLost() override { pendingGap_.store(true, std::memory_order_release); }

  void OnCaptured(const std::uint8_t* data, std::size_t bytes) override {
    if (pendingGap_.exchange(false, std::memory_order_acq_rel)) gapPending_ = true;
    // Waiting for the owner to read the old format's samples: these begin the new stretch,
    // which starts a little later instead.
    if (formatPending_ && !TakePendingFormat()) return;
    if (!formatKnown_) return;
    const std::size_t frameBytes = deviceChannels_ * sizeof(float);
    std::size_t frames = bytes / frameBytes;
    if (frames == 0) return;
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::size_t room = (mask_ + 1 - static_cast<std::size_t>(write_ - read)) / channels_;
    if (room == 0) {
      gapPending_ = true;
      Dropped();
      return;
    }
    if (gapPending_) {
      if (!PushEvent({write_, 0, 0, 0})) {
        Dropped();
        return;
      }
      gapPending_ = false;
    }
    if (frames > room) {
      frames = room;
      gapPending_ = true;  // the rest is dropped: a gap after what fits
      Dropped();
    }
    Copy(data, frames);
  }

  // --- the owner ------------------------------------------------------------------------------

  Chunk Read(float* out, std::size_t maxFrames) {
    Chunk chunk;
    LookAtDrops();
    // Samples first, then events: an event is published before the samples that follow it.
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    std::uint64_t limit = written;
    for (;;) {
      const std::uint64_t events = eventWrite_.load(std::memory_order_acquire);
      if (eventRead_ == events) break;
      const Event& e = events_[eventRead_ % kEvents];
      if (e.position != read_.load(std::memory_order_relaxed)) {
        limit = std::min(limit, e.position);
        break;
      }
      if (e.rate != 0) {
        const bool first = format_.rate == 0;
        if (e.rate != format_.rate || e.channels != format_.channels) chunk.formatChanged = true;
        if (!first) chunk.gap = true;
        format_ = {e.rate, e.channels, pcm::kFloatBits};
        readMask_ = e.ring - 1;
      } else {
        chunk.gap = true;
      }
      eventRead_.store(eventRead_ + 1, std::memory_order_release);
    }
    if (chunk.gap) ++gaps_;
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    if (read == written) emptiedNs_.store(NowNs(), std::memory_order_relaxed);
    if (format_.channels == 0 || limit <= read) return chunk;
    const std::size_t channels = format_.channels;
    const std::size_t frames = std::min<std::uint64_t>((limit - read) / channels, maxFrames);
    const std::size_t count = frames * channels;
    const std::size_t start = static_cast<std::size_t>(read) & readMask_;
    const std::size_t first = std::min(count, readMask_ + 1 - start);
    std::memcpy(out, samples_.get() + start, first * sizeof(float));
    std::memcpy(out + first, samples_.get(), (count - first) * sizeof(float));
    read_.store(read + count, std::memory_order_release);
    if (read + count == written) emptiedNs_.store(NowNs(), std::memory_order_relaxed);
    chunk.frames = frames;
    return chunk;
  }

  StreamFormat Format() const { return format_; }
  std::uint64_t Gaps() const { return gaps_; }
  double RingSeconds() const {
    if (format_.rate == 0) return 0;
    return double(readMask_ + 1) / format_.channels / format_.rate;
  }

 private:
  struct Event {
    std::uint64_t position;  // in samples written
    std::uint32_t rate;      // 0: a gap alone, else a new format
    std::uint16_t channels;
    std::size_t ring;
  };
  struct PendingFormat {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::size_t ring = 0;
  };

  bool PushEvent(const Event& e) {
    const std::uint64_t w = eventWrite_.load(std::memory_order_relaxed);
    if (w - eventRead_.load(std::memory_order_acquire) >= kEvents) return false;
    events_[w % kEvents] = e;
    eventWrite_.store(w + 1, std::memory_order_release);
    return true;
  }

  // The new format starts once the ring part it needs can be taken: at once when its size stays,
  // else once the owner has read everything before it.
  bool TakePendingFormat() {
    if (pending_.ring != mask_ + 1 && read_.load(std::memory_order_acquire) != write_) return false;
    if (!PushEvent({write_, pending_.rate, pending_.channels, pending_.ring})) return false;
    mask_ = pending_.ring - 1;
    channels_ = pending_.channels;
    deviceChannels_ = pendingDeviceChannels_;
    formatKnown_ = true;
    formatPending_ = false;
    gapPending_ = false;  // a new format starts a stretch of its own
    return true;
  }

  // Counted against measuring only when the owner has not emptied the ring for a while.
  void Dropped() {
    if (NowNs() - emptiedNs_.load(std::memory_order_relaxed) >= kBehindNs)
      drops_.fetch_add(1, std::memory_order_relaxed);
  }

  // The first `channels_` of each frame of `deviceChannels_` floats, into the ring.
  void Copy(const std::uint8_t* data, std::size_t frames) {
    float* ring = samples_.get();
    std::uint64_t w = write_;
    if (channels_ == deviceChannels_) {
      const std::size_t count = frames * channels_;
      const std::size_t start = static_cast<std::size_t>(w) & mask_;
      const std::size_t first = std::min(count, mask_ + 1 - start);
      std::memcpy(ring + start, data, first * sizeof(float));
      std::memcpy(ring, data + first * sizeof(float), (count - first) * sizeof(float));
      w += count;
    } else {
      const std::size_t frameBytes = deviceChannels_ * sizeof(float);
      for (std::size_t f = 0; f < frames; ++f, data += frameBytes) {
        for (std::size_t c = 0; c < channels_; ++c) {
          std::memcpy(ring + (static_cast<std::size_t>(w) & mask_), data + c * sizeof(float),
                      sizeof(float));
          ++w;
        }
      }
    }
    write_ = w;
    written_.store(w, std::memory_order_release);
  }

  // The owner: one line when the ring was found not emptied in time, once per episode.
  void LookAtDrops() {
    const std::uint64_t drops = drops_.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (drops != dropsSeen_) {
      dropsSeen_ = drops;
      lastDrop_ = now;
      if (!inEpisode_ && formatKnownToOwner()) {
        report::Line(
            "measuring did not keep up with the sound input; the readings leave out what it "
            "missed");
      }
      inEpisode_ = true;
    } else if (inEpisode_ && now - lastDrop_ >= kEpisodeQuiet) {
      inEpisode_ = false;
    }
  }
  // Drops before the first format (the start of a stream) are not an episode worth a line.
  bool formatKnownToOwner() const { return format_.rate != 0; }

  const std::unique_ptr<float[]> samples_;
  // Shared between the producer and the owner.
  std::atomic<std::uint64_t> written_{0};  // write_, published
  std::atomic<std::uint64_t> read_{0};
  std::array<Event, kEvents> events_{};
  std::atomic<std::uint64_t> eventWrite_{0};
  std::atomic<std::uint64_t> eventRead_{0};
  std::atomic<bool> pendingGap_{false};
  std::atomic<std::uint64_t> drops_{0};     // those counted against measuring
  std::atomic<std::int64_t> emptiedNs_{0};  // when the owner last found the ring empty
  // The producer's.
  std::uint64_t write_ = 0;
  std::size_t mask_ = kSmallestRing - 1;
  std::size_t channels_ = 1;
  std::size_t deviceChannels_ = 1;
  bool formatKnown_ = false;
  bool formatPending_ = false;
  PendingFormat pending_;
  std::size_t pendingDeviceChannels_ = 1;
  bool gapPending_ = false;
  // The owner's.
  std::size_t readMask_ = kSmallestRing - 1;
  StreamFormat format_{};
  std::uint64_t gaps_ = 0;
  std::uint64_t dropsSeen_ = 0;
  bool inEpisode_ = false;
  std::chrono::steady_clock::time_point lastDrop_{};
  // The stream.
  std::mutex control_;
  bool closed_ = false;
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<Stream> stream_;  // last: it calls into everything above
};

MeasureStream::MeasureStream() = default;

MeasureStream::~MeasureStream() {
  Close();
}

bool MeasureStream::Open(std::string& error) {
  Close();
  auto core = std::make_shared<Core>();
  const std::uint32_t handle = wave::NewHandle();
  // Remembered first, so that a device chosen while it opens moves it too.
  wave::Remember(wave::Kind::kMeasure, handle, core);
  if (!core->Open(error)) {
    wave::Forget(wave::Kind::kMeasure, handle);
    return false;
  }
  core_ = std::move(core);
  handle_ = handle;
  return true;
}

void MeasureStream::Close() {
  if (!core_) return;
  wave::Forget(wave::Kind::kMeasure, handle_);
  core_->Stop();
  core_.reset();
  handle_ = 0;
}

bool MeasureStream::IsOpen() const {
  return core_ != nullptr;
}

MeasureStream::Chunk MeasureStream::Read(float* out, std::size_t maxFrames) {
  return core_ ? core_->Read(out, maxFrames) : Chunk{};
}

StreamFormat MeasureStream::Format() const {
  return core_ ? core_->Format() : StreamFormat{};
}

std::uint64_t MeasureStream::Gaps() const {
  return core_ ? core_->Gaps() : 0;
}

double MeasureStream::RingSeconds() const {
  return core_ ? core_->RingSeconds() : 0;
}

}  // namespace audio
