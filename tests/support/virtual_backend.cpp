/*
 * Plays the part of a sound system in tests: each open makes a stream object that the backend
 * keeps in one of three lists and the caller drives through a handle. Pushed bytes go through the
 * streams of the matching list to their sinks; pulled bytes come from a stream's source and are
 * recorded on the way. Whether a stream moves anything rests on its running, stopped and lost
 * flags, guarded by its own mutex. Pushes, pulls, losses and format changes reach the streams
 * after the backend's mutex is let go, so no sink or source is called under it.
 */
#include "virtual_backend.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/capture_device.h"
#include "audio/sound_reports.h"

namespace audio {

// A stream started while lost stays idle until Restore, and one stopped while lost is not revived
// by it. There is no destructor, so a Stop must follow the last Start before the object goes:
// destroying a joinable pacer_ would end the process.
class VirtualBackend::VirtualStream {
 public:
  VirtualStream(const StreamFormat& format, CaptureSink* sink, PlaybackSource* source,
                bool realtime)
      : format_(format), sink_(sink), source_(source), realtime_(realtime) {}

  void Start() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    const bool was = running_;
    running_ = !lost_;
    // Only the step from idle to running announces the format, so a second Start does not repeat
    // it.
    if (running_ && !was && IsFloat()) sink_->OnFormat(format_);
    // Stop joins the pacer, so a joinable one is still at work and a second Start adds none. The
    // new thread waits for mutex_ until Start returns.
    if (realtime_ && source_ && !pacer_.joinable()) {
      pacer_ = std::thread([this] { Pace(); });
    }
  }

  // After this the sink or source is never called again (until a new Start).
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      stopped_ = true;
    }
    // Joined without the lock: Pace needs mutex_ to see stopped_, so joining while holding it
    // would hang.
    if (pacer_.joinable()) pacer_.join();
  }

  // Stops moving bytes and reports the loss, once, if the stream was running.
  void Lose() {
    bool wasRunning;
    {
      std::lock_guard lock(mutex_);
      wasRunning = running_;
      running_ = false;
      // A second loss keeps the mark of the first. A stream that was idle gets none, so a later
      // Start runs at once.
      lost_ = lost_ || wasRunning;
    }
    if (!wasRunning) return;
    // The lock is released by now, so the sink or source can stop its stream from inside this
    // call.
    if (sink_) sink_->OnDeviceLost();
    if (source_) source_->OnDeviceLost();
  }

  // Runs again if it was running when it was lost.
  void Restore() {
    std::lock_guard lock(mutex_);
    if (lost_ && !stopped_) {
      running_ = true;
      if (IsFloat()) sink_->OnFormat(format_);  // connected anew
    }
    lost_ = false;
  }

  bool IsFloat() const { return format_.bitsPerSample == pcm::kFloatBits && sink_; }

  // A float stream: the device's format from now on; a running stream connects anew in it.
  void SetFormat(const StreamFormat& format) {
    std::lock_guard lock(mutex_);
    format_ = format;
    if (running_) sink_->OnFormat(format_);
  }

  void Discontinuity() {
    std::lock_guard lock(mutex_);
    if (running_) sink_->OnDiscontinuity();
  }

  bool Capture(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!running_ || !sink_) return false;
    // A trailing part of a frame is dropped: with 4-byte frames, 10 bytes give the sink 8. Less
    // than one frame still counts as taken, with a length of 0.
    const std::size_t whole = bytes.size() - bytes.size() % format_.FrameBytes();
    sink_->OnCaptured(bytes.data(), whole);
    return true;
  }

  std::vector<std::uint8_t> Pull(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    return PullLocked(bytes);
  }

  bool Running() const {
    std::lock_guard lock(mutex_);
    return running_ && source_;
  }

  Playback Snapshot() const {
    std::lock_guard lock(mutex_);
    return {format_, played_, running_};
  }

 private:
  // The caller holds mutex_. The buffer starts as zeros, so bytes the source leaves unwritten are
  // recorded as zeros; played_ grows for as long as the stream lives.
  std::vector<std::uint8_t> PullLocked(std::size_t bytes) {
    if (!running_ || !source_) return {};
    std::vector<std::uint8_t> out(bytes - bytes % format_.FrameBytes());
    source_->OnPlay(out.data(), out.size());
    played_.insert(played_.end(), out.begin(), out.end());
    return out;
  }

  void Pace() {
    // 10 ms of frames: 480 at 48000 Hz, 441 at 44100 Hz; the maximum keeps one frame per turn for
    // rates below 100 Hz. Reading format_ unlocked works because SetFormat reaches only float
    // capture streams, which have no pacer.
    const std::size_t chunk = format_.FrameBytes() * std::max<std::size_t>(1, format_.rate / 100);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        PullLocked(chunk);
      }
      // While lost, the pacer idles: the stream moves nothing until it is restored.
      next += std::chrono::milliseconds(10);
      // The deadline advances by a fixed step, not from the present moment, so time spent in the
      // source does not add up. The sleep is outside the lock, which leaves the stream free for
      // other threads.
      std::this_thread::sleep_until(next);
    }
  }

  StreamFormat format_;  // changes only for a float stream (SetFormat)
  CaptureSink* const sink_;
  PlaybackSource* const source_;
  const bool realtime_;
  mutable std::mutex mutex_;
  bool running_ = false;
  bool stopped_ = false;
  bool lost_ = false;
  std::vector<std::uint8_t> played_;
  std::thread pacer_;
};

namespace {

// What the opener owns. The backend's list shares the stream, so dropping the handle stops it yet
// leaves its recorded bytes readable through Playbacks.
class Handle final : public Stream {
 public:
  explicit Handle(std::shared_ptr<VirtualBackend::VirtualStream> stream)
      : stream_(std::move(stream)) {}
  ~Handle() override { stream_->Stop(); }
  bool Start() override {
    stream_->Start();
    return true;
  }
  void Stop() override { stream_->Stop(); }

 private:
  std::shared_ptr<VirtualBackend::VirtualStream> stream_;
};

}  // namespace

// Handles share the streams and may outlive the backend, so pacers still running are joined here.
VirtualBackend::~VirtualBackend() {
  for (auto& s : captures_) s->Stop();
  for (auto& s : floats_) s->Stop();
  for (auto& s : playbacks_) s->Stop();
}

std::unique_ptr<Stream> VirtualBackend::OpenCapture(const StreamFormat& format,
                                                    const std::string& device, CaptureSink& sink,
                                                    std::string& error) {
  std::lock_guard lock(mutex_);
  if (noDevice_) {
    error = "no virtual device";
    return nullptr;
  }
  auto stream = std::make_shared<VirtualStream>(format, &sink, nullptr, false);
  // Noted only when the open succeeds; a refused open leaves no trace in these lists. The stream
  // stays idle until the handle's Start.
  captureFormats_.push_back(format);
  captureDeviceNames_.push_back(device);
  captures_.push_back(stream);
  return std::make_unique<Handle>(stream);
}

std::unique_ptr<Stream> VirtualBackend::OpenFloatCapture(const std::string& device,
                                                         CaptureSink& sink, std::string& error) {
  std::lock_guard lock(mutex_);
  if (noDevice_) {
    error = "no virtual device";
    return nullptr;
  }
  auto stream = std::make_shared<VirtualStream>(floatFormat_, &sink, nullptr, false);
  floatDeviceNames_.push_back(device);
  floats_.push_back(stream);
  return std::make_unique<Handle>(stream);
}

void VirtualBackend::SetFloatFormat(const StreamFormat& format) {
  std::vector<std::shared_ptr<VirtualStream>> streams;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the copy: a stream opened earlier is in the copy, and one opened
    // later takes the new format by itself.
    floatFormat_ = format;
    streams = floats_;
  }
  for (auto& s : streams) s->SetFormat(format);
}

int VirtualBackend::PushFloat(std::span<const float> samples) {
  std::vector<std::shared_ptr<VirtualStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = floats_;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                            samples.size_bytes());
  int taken = 0;
  for (auto& s : streams) taken += s->Capture(bytes) ? 1 : 0;
  return taken;
}

void VirtualBackend::Discontinuity() {
  std::vector<std::shared_ptr<VirtualStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = floats_;
  }
  for (auto& s : streams) s->Discontinuity();
}

std::vector<std::string> VirtualBackend::FloatCaptureDeviceNames() const {
  std::lock_guard lock(mutex_);
  return floatDeviceNames_;
}

std::unique_ptr<Stream> VirtualBackend::OpenPlayback(const StreamFormat& format,
                                                     PlaybackSource& source, std::string& error) {
  std::lock_guard lock(mutex_);
  if (noDevice_) {
    error = "no virtual device";
    return nullptr;
  }
  // The stream keeps the value realtime_ has now, so SetRealtimePlayback affects only streams
  // opened after it.
  auto stream = std::make_shared<VirtualStream>(format, nullptr, &source, realtime_);
  playbacks_.push_back(stream);
  return std::make_unique<Handle>(stream);
}

void VirtualBackend::SetNoDevice(bool none) {
  std::lock_guard lock(mutex_);
  noDevice_ = none;
}

bool VirtualBackend::ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) {
  std::lock_guard lock(mutex_);
  if (noDevice_ || devices_.empty()) {
    error = "no virtual device";
    return false;
  }
  devices = devices_;
  return true;
}

void VirtualBackend::SetCaptureDevices(std::vector<DeviceInfo> devices) {
  {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
  }
  // Called after the lock is let go, because a watch that lists the devices in answer needs mutex_
  // itself.
  CaptureDevicesChanged();
}

std::vector<std::string> VirtualBackend::CaptureDeviceNames() const {
  std::lock_guard lock(mutex_);
  return captureDeviceNames_;
}

void VirtualBackend::RestoreDevices() {
  std::vector<std::shared_ptr<VirtualStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = captures_;
    streams.insert(streams.end(), floats_.begin(), floats_.end());
    streams.insert(streams.end(), playbacks_.begin(), playbacks_.end());
  }
  // Streams run again before the return is reported, the reverse of the order in LoseDevices.
  // Neither method touches noDevice_, so opens are refused only while SetNoDevice says so.
  for (auto& s : streams) s->Restore();
  ReportSoundSystemBack();
}

void VirtualBackend::LoseDevices() {
  ReportSoundSystemLost("the virtual server went away");
  std::vector<std::shared_ptr<VirtualStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = captures_;
    streams.insert(streams.end(), floats_.begin(), floats_.end());
    streams.insert(streams.end(), playbacks_.begin(), playbacks_.end());
  }
  for (auto& s : streams) s->Lose();
}

void VirtualBackend::SetRealtimePlayback(bool on) {
  std::lock_guard lock(mutex_);
  realtime_ = on;
}

int VirtualBackend::PushCapture(std::span<const std::uint8_t> bytes) {
  std::vector<std::shared_ptr<VirtualStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = captures_;
  }
  int taken = 0;
  for (auto& s : streams) taken += s->Capture(bytes) ? 1 : 0;
  return taken;
}

std::vector<std::uint8_t> VirtualBackend::PullPlayback(std::size_t bytes) {
  std::shared_ptr<VirtualStream> newest;
  {
    std::lock_guard lock(mutex_);
    // Playbacks are listed in order of opening, so the last match is the newest. If it stops
    // before the Pull below, the result is empty.
    for (auto& s : playbacks_)
      if (s->Running()) newest = s;
  }
  return newest ? newest->Pull(bytes) : std::vector<std::uint8_t>{};
}

std::vector<StreamFormat> VirtualBackend::CaptureFormats() const {
  std::lock_guard lock(mutex_);
  return captureFormats_;
}

std::vector<VirtualBackend::Playback> VirtualBackend::Playbacks() const {
  std::vector<std::shared_ptr<VirtualStream>> streams;
  {
    std::lock_guard lock(mutex_);
    streams = playbacks_;
  }
  std::vector<Playback> out;
  // Each copy is made under its own stream's lock, one after another, so with pacers running they
  // do not show one common instant.
  for (auto& s : streams) out.push_back(s->Snapshot());
  return out;
}

}  // namespace audio
