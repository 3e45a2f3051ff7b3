#include "audio/wave_audio.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "audio/backend.h"
#include "audio/wave_image.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Small pieces shared by capture and playback.

void PutLE16(std::uint8_t* p, WORD v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLE32(std::uint8_t* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
WORD GetLE16(const std::uint8_t* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD GetLE32(const std::uint8_t* p) {
  return DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24);
}

// The formats a device can run: PCM, 8 or 16 bits, a consistent block align.
bool ToStreamFormat(const WAVEFORMATEX* format, audio::StreamFormat& out) {
  if (format == nullptr || format->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (format->nChannels == 0 || format->nChannels > 8) return false;
  if (format->nSamplesPerSec == 0 || format->nSamplesPerSec > 384000) return false;
  if (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) return false;
  if (format->nBlockAlign != format->nChannels * (format->wBitsPerSample / 8)) return false;
  out = {format->nSamplesPerSec, format->nChannels, format->wBitsPerSample};
  return true;
}

bool IsDefaultDevice(UINT id) {
  return id == WAVE_MAPPER || id == 0;
}

// What both open calls check before they touch a device: the default device, a callback of the
// one kind the device reports through (or none), and a format the device can run.
MMRESULT CheckOpen(UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD flags,
                   DWORD callbackKind, audio::StreamFormat& stream) {
  if (!IsDefaultDevice(deviceId)) return MM_BAD_DEVICE_ID;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if ((kind != callbackKind && kind != CALLBACK_NULL) || (flags & ~CALLBACK_TYPEMASK))
    return MM_INVALID_FLAG;
  if (kind == callbackKind && callback == 0) return MM_INVALID_PARAM;
  if (!ToStreamFormat(format, stream)) return MM_BAD_FORMAT;
  return MM_OK;
}

// A header the caller may hand to a device: the right size, a buffer to fill.
MMRESULT CheckHeader(const WAVEHDR* header, UINT size) {
  if (header == nullptr || size != sizeof(WAVEHDR)) return MM_INVALID_PARAM;
  if (header->lpData == nullptr || header->dwBufferLength == 0) return MM_INVALID_PARAM;
  return MM_OK;
}

MMRESULT Prepare(WAVEHDR* header, UINT size) {
  if (MMRESULT r = CheckHeader(header, size); r != MM_OK) return r;
  if (header->dwFlags & WHDR_INQUEUE) return MM_STILL_PLAYING;
  header->dwFlags |= WHDR_PREPARED;
  return MM_OK;
}

MMRESULT Unprepare(WAVEHDR* header, UINT size) {
  if (header == nullptr || size != sizeof(WAVEHDR)) return MM_INVALID_PARAM;
  if (header->dwFlags & WHDR_INQUEUE) return MM_STILL_PLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MM_OK;
}

// Marks a header as queued; it belongs to the device until it is handed back.
MMRESULT Enqueue(WAVEHDR* header, UINT size) {
  if (MMRESULT r = CheckHeader(header, size); r != MM_OK) return r;
  if (!(header->dwFlags & WHDR_PREPARED)) return MM_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return MM_STILL_PLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->lpNext = nullptr;
  return MM_OK;
}

void MarkDone(WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}

// A first-in first-out list of headers linked through lpNext, which the device owns while the
// header is queued: no allocation on the real-time thread.
struct HeaderList {
  WAVEHDR* head = nullptr;
  WAVEHDR* tail = nullptr;
  bool Empty() const { return head == nullptr; }
  void Push(WAVEHDR* h) {
    h->lpNext = nullptr;
    (tail ? tail->lpNext : head) = h;
    tail = h;
  }
  WAVEHDR* Pop() {
    WAVEHDR* h = head;
    head = h->lpNext;
    if (head == nullptr) tail = nullptr;
    h->lpNext = nullptr;
    return h;
  }
};

void ReportOpenFailure(const char* what, const std::string& reason) {
  std::fprintf(stderr, "vokamir: cannot open the sound %s: %s\n", what, reason.c_str());
}

// Brings a device back after its sound system went away: a thread that sleeps until the device
// is lost, then tries to open it again every half second until that works or the device closes.
// Losing and regaining a device are each told in one line on standard error.
class DeviceWatch {
 public:
  DeviceWatch(const char* what, std::function<bool()> reopen)
      : what_(what), reopen_(std::move(reopen)), thread_([this] { Watch(); }) {}
  ~DeviceWatch() { Quit(); }

  // Any thread, the real-time one included.
  void Lost() {
    std::lock_guard lock(mutex_);
    lost_ = true;
    wake_.notify_all();
  }

  // Returns once the watch has ended; an attempt under way is finished first.
  void Quit() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return lost_ || quit_; });
      if (quit_) return;
      std::fprintf(stderr, "vokamir: the sound %s stopped working; waiting for it to return\n",
                   what_);
      for (;;) {
        lost_ = false;
        lock.unlock();
        const bool back = reopen_();
        lock.lock();
        if (quit_) return;
        if (back) break;
        wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return quit_; });
      }
      std::fprintf(stderr, "vokamir: the sound %s works again\n", what_);
    }
  }

  const char* const what_;
  const std::function<bool()> reopen_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool lost_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// ---------------------------------------------------------------------------------------------
// Capture.

class InDevice final : public audio::CaptureSink {
 public:
  InDevice(HWAVEIN handle, const audio::StreamFormat& format, WaveMessageTarget* target)
      : handle_(handle), format_(format), target_(target) {}

  bool Open(std::string& error) {
    stream_ = audio::CurrentBackend()->OpenCapture(format_, *this, error);
    return stream_ != nullptr;
  }

  MMRESULT Add(WAVEHDR* header, UINT size) {
    std::lock_guard control(control_);
    if (MMRESULT r = Enqueue(header, size); r != MM_OK) return r;
    header->dwBytesRecorded = 0;
    std::lock_guard lock(data_);
    queue_.Push(header);
    return MM_OK;
  }

  MMRESULT Start() {
    std::lock_guard control(control_);
    if (recording_) return MM_OK;
    if (!stream_) {
      std::string error;
      if (!Open(error)) {
        ReportOpenFailure("input", error);
        return MM_ERROR;
      }
    }
    {
      std::lock_guard lock(data_);
      recording_ = true;
    }
    if (!stream_->Start()) {
      StopStream();
      return MM_ERROR;
    }
    return MM_OK;
  }

  // Stops recording; the partly filled head buffer (stop) or every queued buffer (reset) comes
  // back, each posted once.
  MMRESULT Stop(bool handBackAll) {
    std::lock_guard control(control_);
    StopStream();
    std::lock_guard lock(data_);
    if (handBackAll) {
      while (!queue_.Empty()) HandBackHead();
    } else if (!queue_.Empty() && filled_ > 0) {
      HandBackHead();
    }
    return MM_OK;
  }

  MMRESULT Close(bool notify) {
    {
      std::lock_guard control(control_);
      std::lock_guard lock(data_);
      if (!queue_.Empty() && notify) return MM_STILL_PLAYING;
    }
    watch_.Quit();
    std::lock_guard control(control_);
    StopStream();
    if (notify) Post(MM_WIM_CLOSE, nullptr);
    return MM_OK;
  }

  void OnDeviceLost() override { watch_.Lost(); }

  void Post(UINT message, WAVEHDR* header) {
    if (target_) target_->PostWaveMessage(message, handle_, header);
  }

  // The real-time thread: fill the head buffer, hand it back when full, drop what finds no buffer.
  void OnCaptured(const std::uint8_t* data, std::size_t bytes) override {
    std::lock_guard lock(data_);
    if (!recording_) return;
    while (bytes > 0 && !queue_.Empty()) {
      WAVEHDR* head = queue_.head;
      const std::size_t n = std::min<std::size_t>(bytes, head->dwBufferLength - filled_);
      std::memcpy(head->lpData + filled_, data, n);
      filled_ += static_cast<DWORD>(n);
      data += n;
      bytes -= n;
      if (filled_ == head->dwBufferLength) HandBackHead();
    }
  }

 private:
  // After a loss: a new stream in place of the dead one, recording again if it was.
  bool Reopen() {
    std::lock_guard control(control_);
    if (stream_) stream_->Stop();
    stream_.reset();
    bool recording;
    {
      std::lock_guard lock(data_);
      recording = recording_;
    }
    if (!recording) return true;  // the next start opens a stream
    std::string error;
    auto stream = audio::CurrentBackend()->OpenCapture(format_, *this, error);
    if (!stream || !stream->Start()) return false;
    stream_ = std::move(stream);
    return true;
  }

  // Waits for the real-time thread to let go of the buffers. Called with control_ held.
  void StopStream() {
    {
      std::lock_guard lock(data_);
      recording_ = false;
    }
    if (stream_) stream_->Stop();
    stream_.reset();
  }

  void HandBackHead() {  // data_ held
    WAVEHDR* header = queue_.Pop();
    header->dwBytesRecorded = filled_;
    filled_ = 0;
    MarkDone(header);
    Post(MM_WIM_DATA, header);
  }

  const HWAVEIN handle_;
  const audio::StreamFormat format_;
  WaveMessageTarget* const target_;
  std::mutex control_;  // one API call at a time; held while the stream stops
  std::unique_ptr<audio::Stream> stream_;
  std::mutex data_;  // what the real-time thread shares: the queue and the fill state
  HeaderList queue_;
  DWORD filled_ = 0;
  bool recording_ = false;
  DeviceWatch watch_{"input", [this] { return Reopen(); }};  // last: it calls Reopen
};

// ---------------------------------------------------------------------------------------------
// Playback.

class OutDevice final : public audio::PlaybackSource {
 public:
  OutDevice(HWAVEOUT handle, const audio::StreamFormat& format, WaveOutProcPtr proc,
            DWORD_PTR instance)
      : handle_(handle), format_(format), proc_(proc), instance_(instance) {}

  // The registry drops its reference only after Close, so this never runs on the notifier.
  ~OutDevice() { Close(false); }

  bool Open(std::string& error) {
    stream_ = audio::CurrentBackend()->OpenPlayback(format_, *this, error);
    if (!stream_) return false;
    notifier_ = std::thread([this] { NotifyLoop(); });
    if (!stream_->Start()) {
      error = "the output stream did not start";
      Close(false);
      return false;
    }
    std::lock_guard lock(data_);
    pendingOpen_ = true;
    wake_.notify_all();
    return true;
  }

  MMRESULT Write(WAVEHDR* header, UINT size) {
    if (MMRESULT r = Enqueue(header, size); r != MM_OK) return r;
    std::lock_guard lock(data_);
    queue_.Push(header);
    return MM_OK;
  }

  MMRESULT SetPaused(bool paused) {
    std::lock_guard lock(data_);
    paused_ = paused;
    return MM_OK;
  }

  // Hands every queued header back. Returns once they were reported, unless called from the
  // callback itself (which cannot wait for itself).
  MMRESULT Reset() {
    std::unique_lock lock(data_);
    while (!queue_.Empty()) {
      WAVEHDR* header = queue_.Pop();
      MarkDone(header);
      done_.Push(header);
    }
    offset_ = 0;
    wake_.notify_all();
    if (std::this_thread::get_id() != notifier_.get_id()) {
      drained_.wait(lock, [this] { return done_.Empty() && !delivering_; });
    }
    return MM_OK;
  }

  MMRESULT Close(bool notify) {
    if (std::this_thread::get_id() == notifier_.get_id()) return MM_WRONG_THREAD;
    {
      std::lock_guard lock(data_);
      if (notify && !queue_.Empty()) return MM_STILL_PLAYING;
    }
    watch_.Quit();
    {
      std::lock_guard control(control_);
      if (stream_) stream_->Stop();
      stream_.reset();
    }
    {
      std::lock_guard lock(data_);
      pendingClose_ = notify;
      quit_ = true;
      wake_.notify_all();
    }
    if (notifier_.joinable()) notifier_.join();
    return MM_OK;
  }

  void OnDeviceLost() override { watch_.Lost(); }

  void OnPlay(std::uint8_t* out, std::size_t bytes) override {
    std::lock_guard lock(data_);
    while (bytes > 0 && !paused_ && !queue_.Empty()) {
      WAVEHDR* head = queue_.head;
      const std::size_t n = std::min<std::size_t>(bytes, head->dwBufferLength - offset_);
      std::memcpy(out, head->lpData + offset_, n);
      offset_ += n;
      out += n;
      bytes -= n;
      if (offset_ == head->dwBufferLength) {
        offset_ = 0;
        WAVEHDR* done = queue_.Pop();
        MarkDone(done);
        done_.Push(done);
        wake_.notify_one();
      }
    }
    std::memset(out, format_.bitsPerSample == 8 ? 0x80 : 0x00, bytes);  // an empty queue: silence
  }

 private:
  // The notification thread: reports open, every finished header in order, and close.
  void NotifyLoop() {
    std::unique_lock lock(data_);
    for (;;) {
      wake_.wait(lock, [this] { return pendingOpen_ || !done_.Empty() || quit_; });
      UINT message = MM_WOM_DONE;
      WAVEHDR* header = nullptr;
      if (pendingOpen_) {
        pendingOpen_ = false;
        message = MM_WOM_OPEN;
      } else if (!done_.Empty()) {
        header = done_.Pop();
      } else {
        break;
      }
      delivering_ = true;
      lock.unlock();
      if (proc_) proc_(handle_, message, instance_, reinterpret_cast<DWORD_PTR>(header), 0);
      lock.lock();
      delivering_ = false;
      drained_.notify_all();
    }
    const bool close = pendingClose_;
    lock.unlock();
    if (close && proc_) proc_(handle_, MM_WOM_CLOSE, instance_, 0, 0);
  }

  const HWAVEOUT handle_;
  const audio::StreamFormat format_;
  // After a loss: a new stream in place of the dead one; the queue plays on where it stood.
  bool Reopen() {
    std::lock_guard control(control_);
    if (stream_) stream_->Stop();
    stream_.reset();
    std::string error;
    auto stream = audio::CurrentBackend()->OpenPlayback(format_, *this, error);
    if (!stream || !stream->Start()) return false;
    stream_ = std::move(stream);
    return true;
  }

  const WaveOutProcPtr proc_;
  const DWORD_PTR instance_;
  std::mutex control_;  // the stream: opened, replaced after a loss, stopped
  std::unique_ptr<audio::Stream> stream_;
  std::thread notifier_;
  std::mutex data_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  HeaderList queue_;
  HeaderList done_;
  std::size_t offset_ = 0;
  bool paused_ = false;
  bool pendingOpen_ = false;
  bool pendingClose_ = false;
  bool delivering_ = false;
  bool quit_ = false;
  DeviceWatch watch_{"output", [this] { return Reopen(); }};  // last: it calls Reopen
};

// ---------------------------------------------------------------------------------------------
// Handles: numbers that are never reused, looked up under a lock, so a stale or made-up handle
// is refused instead of followed.

struct Registry {
  std::mutex mutex;
  std::uint32_t next = 1;
  std::map<std::uint32_t, std::shared_ptr<InDevice>> inputs;
  std::map<std::uint32_t, std::shared_ptr<OutDevice>> outputs;
  std::shared_ptr<audio::Backend> backend;
  std::string captureDevice;
};

Registry& Devices() {
  static Registry* registry = new Registry;  // outlives every static that might close a device
  return *registry;
}

std::shared_ptr<InDevice> Find(HWAVEIN handle) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  auto it = r.inputs.find(static_cast<std::uint32_t>(handle));
  return it == r.inputs.end() ? nullptr : it->second;
}

std::shared_ptr<OutDevice> Find(HWAVEOUT handle) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  auto it = r.outputs.find(static_cast<std::uint32_t>(handle));
  return it == r.outputs.end() ? nullptr : it->second;
}

// Runs `call` on the device behind `handle`; a handle that names no open device is refused.
template <typename Handle, typename Call>
MMRESULT OnDevice(Handle handle, Call call) {
  auto device = Find(handle);
  return device ? call(*device) : MM_INVALID_HANDLE;
}

// Makes an opened device reachable through its handle.
void Remember(HWAVEIN handle, std::shared_ptr<InDevice> device) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  r.inputs.emplace(static_cast<std::uint32_t>(handle), std::move(device));
}

void Remember(HWAVEOUT handle, std::shared_ptr<OutDevice> device) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  r.outputs.emplace(static_cast<std::uint32_t>(handle), std::move(device));
}

// Forgets a closed device: its handle is refused from now on.
void Forget(HWAVEIN handle) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  r.inputs.erase(static_cast<std::uint32_t>(handle));
}

void Forget(HWAVEOUT handle) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  r.outputs.erase(static_cast<std::uint32_t>(handle));
}

std::uint32_t NewHandle() {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  return r.next++;
}

// ---------------------------------------------------------------------------------------------
// The clip player: feeds one image's samples, then silence, and tells when all were taken.

class ClipSource final : public audio::PlaybackSource {
 public:
  ClipSource(std::span<const std::uint8_t> samples, std::uint8_t silence)
      : samples_(samples), silence_(silence) {}

  void OnPlay(std::uint8_t* out, std::size_t bytes) override {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(bytes, samples_.size() - position_);
    std::memcpy(out, samples_.data() + position_, n);
    std::memset(out + n, silence_, bytes - n);
    position_ += n;
    if (position_ == samples_.size()) finished_.notify_all();
  }

  void OnDeviceLost() override {
    std::lock_guard lock(mutex_);
    lost_ = true;
    finished_.notify_all();
  }

  // True once every sample was taken; false when the device was lost or the time ran out.
  bool WaitUntilTaken(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, limit, [this] { return position_ == samples_.size() || lost_; });
    return position_ == samples_.size();
  }

 private:
  std::span<const std::uint8_t> samples_;
  const std::uint8_t silence_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t position_ = 0;
  bool lost_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void SerializeWaveFormat(const WAVEFORMATEX& f, std::span<std::uint8_t, kWaveFormatBytes> out) {
  std::uint8_t* p = out.data();
  PutLE16(p + 0, f.wFormatTag);
  PutLE16(p + 2, f.nChannels);
  PutLE32(p + 4, f.nSamplesPerSec);
  PutLE32(p + 8, f.nAvgBytesPerSec);
  PutLE16(p + 12, f.nBlockAlign);
  PutLE16(p + 14, f.wBitsPerSample);
  PutLE16(p + 16, f.cbSize);
}

WAVEFORMATEX DeserializeWaveFormat(std::span<const std::uint8_t, kWaveFormatBytes> in) {
  const std::uint8_t* p = in.data();
  return {GetLE16(p + 0),  GetLE16(p + 2),  GetLE32(p + 4), GetLE32(p + 8),
          GetLE16(p + 12), GetLE16(p + 14), GetLE16(p + 16)};
}

namespace audio {

void SetBackend(std::shared_ptr<Backend> backend) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  r.backend = std::move(backend);
}

std::shared_ptr<Backend> CurrentBackend() {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  if (!r.backend) r.backend = MakeRtAudioBackend();
  return r.backend;
}

bool ListCaptureDevices(std::vector<DeviceInfo>& devices, std::string& error) {
  devices.clear();
  error = "this backend cannot list devices";
  return false;
}

void SetCaptureDevice(std::string name) {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  r.captureDevice = std::move(name);
}

std::string CaptureDevice() {
  Registry& r = Devices();
  std::lock_guard lock(r.mutex);
  return r.captureDevice;
}

}  // namespace audio

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR /*instance*/, DWORD flags) {
  if (handle == nullptr) return MM_INVALID_PARAM;
  *handle = HWAVEIN{0};
  audio::StreamFormat stream;
  if (MMRESULT r = CheckOpen(deviceId, format, callback, flags, CALLBACK_WINDOW, stream);
      r != MM_OK)
    return r;
  const DWORD kind = flags & CALLBACK_TYPEMASK;

  const HWAVEIN id{NewHandle()};
  auto* target = kind == CALLBACK_WINDOW ? reinterpret_cast<WaveMessageTarget*>(callback) : nullptr;
  auto device = std::make_shared<InDevice>(id, stream, target);
  std::string error;
  if (!device->Open(error)) {
    ReportOpenFailure("input", error);
    return MM_NO_DEVICE;
  }
  Remember(id, device);
  *handle = id;
  device->Post(MM_WIM_OPEN, nullptr);
  return MM_OK;
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
  return OnDevice(handle, [&](InDevice&) { return Prepare(header, size); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
  return OnDevice(handle, [&](InDevice&) { return Unprepare(header, size); });
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) {
  return OnDevice(handle, [&](InDevice& d) { return d.Add(header, size); });
}

MMRESULT waveInStart(HWAVEIN handle) {
  return OnDevice(handle, [](InDevice& d) { return d.Start(); });
}

MMRESULT waveInStop(HWAVEIN handle) {
  return OnDevice(handle, [](InDevice& d) { return d.Stop(false); });
}

MMRESULT waveInReset(HWAVEIN handle) {
  return OnDevice(handle, [](InDevice& d) { return d.Stop(true); });
}

MMRESULT waveInClose(HWAVEIN handle) {
  const MMRESULT r = OnDevice(handle, [](auto& d) { return d.Close(true); });
  if (r == MM_OK) Forget(handle);
  return r;
}

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr) return MM_INVALID_PARAM;
  *handle = HWAVEOUT{0};
  audio::StreamFormat stream;
  if (MMRESULT r = CheckOpen(deviceId, format, callback, flags, CALLBACK_FUNCTION, stream);
      r != MM_OK)
    return r;
  const DWORD kind = flags & CALLBACK_TYPEMASK;

  const HWAVEOUT id{NewHandle()};
  auto* proc = kind == CALLBACK_FUNCTION ? reinterpret_cast<WaveOutProcPtr>(callback) : nullptr;
  auto device = std::make_shared<OutDevice>(id, stream, proc, instance);
  std::string error;
  if (!device->Open(error)) {
    ReportOpenFailure("output", error);
    return MM_NO_DEVICE;
  }
  Remember(id, std::move(device));
  *handle = id;
  return MM_OK;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) {
  return OnDevice(handle, [&](OutDevice&) { return Prepare(header, size); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) {
  return OnDevice(handle, [&](OutDevice&) { return Unprepare(header, size); });
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size) {
  return OnDevice(handle, [&](OutDevice& d) { return d.Write(header, size); });
}

MMRESULT waveOutPause(HWAVEOUT handle) {
  return OnDevice(handle, [](OutDevice& d) { return d.SetPaused(true); });
}

MMRESULT waveOutRestart(HWAVEOUT handle) {
  return OnDevice(handle, [](OutDevice& d) { return d.SetPaused(false); });
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  return OnDevice(handle, [](OutDevice& d) { return d.Reset(); });
}

MMRESULT waveOutClose(HWAVEOUT handle) {
  const MMRESULT r = OnDevice(handle, [](auto& d) { return d.Close(true); });
  if (r == MM_OK) Forget(handle);
  return r;
}

BOOL sndPlaySoundA(std::span<const std::uint8_t> image, UINT flags) {
  if (flags != SND_MEMORY) return 0;  // only synchronous play from memory; never a file name
  const std::optional<audio::WaveImage> clip = audio::ParseWaveImage(image);
  if (!clip) return 0;
  audio::StreamFormat format;
  if (!ToStreamFormat(&clip->format, format)) return 0;

  ClipSource source(clip->samples, format.bitsPerSample == 8 ? 0x80 : 0x00);
  std::string error;
  std::unique_ptr<audio::Stream> stream =
      audio::CurrentBackend()->OpenPlayback(format, source, error);
  if (!stream) {
    ReportOpenFailure("output", error);
    return 0;
  }
  if (!stream->Start()) {
    stream->Stop();
    return 0;
  }
  // A device that stalls must not hold the caller forever: give up a few seconds past the end.
  const double seconds = static_cast<double>(clip->samples.size()) /
                         static_cast<double>(format.FrameBytes() * format.rate);
  const bool taken = source.WaitUntilTaken(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(seconds + 5.0)));
  stream->Stop();  // lets the device play out what it holds
  return taken ? 1 : 0;
}

void CloseAllWaveDevices() {
  std::map<std::uint32_t, std::shared_ptr<InDevice>> inputs;
  std::map<std::uint32_t, std::shared_ptr<OutDevice>> outputs;
  {
    Registry& r = Devices();
    std::lock_guard lock(r.mutex);
    inputs.swap(r.inputs);
    outputs.swap(r.outputs);
  }
  // Whoever asked for notifications may be going away: stop without telling anyone.
  for (auto& [id, device] : inputs) device->Close(false);
  for (auto& [id, device] : outputs) device->Close(false);
}
