// Capture devices: the waveIn calls.
//
// Threads and what they touch:
//
//   member            owner thread (the caller's)   transport thread      notification thread
//   stream_, closed_  control_                      -                     -
//   queue_, filled_,  data_                         data_ (copies, marks  -
//   recording_                                      done, hands over)
//   notifier_         Open/WaitDelivered/Finish     Done() (data_ held)   delivers MM_WIM_*
//
// MoveTo may come from any thread (the layer's SetCaptureDevice); it takes control_ like the
// owner's calls. A backend that moves its stream does it without waiting for the server. One that
// cannot gets a new stream on the device: the old one stops (no callback of it runs afterwards)
// before the new one starts, so the queue and its head buffer go on as they were, and only what
// the device hears meanwhile is dropped.
// data_ is held for the copy into one buffer and a few pointer moves (a chunk that fills several
// buffers takes it once for each), so the transport thread never waits long for it. control_
// serialises the owner's calls and is held while the stream stops, which returns within about a
// second whatever the server does. Closing or resetting stops the stream first: no callback runs
// once a buffer is handed back to the owner for good. A reset or stop then waits until the
// buffers it handed back were posted: that waits for the notification thread's post to the
// window, which never waits itself, and not for the server.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/capture_device.h"
#include "audio/device_registry.h"
#include "audio/header_queue.h"
#include "audio/open_checks.h"
#include "audio/sound_reports.h"
#include "audio/wave_audio.h"

namespace {

using wave::HeaderList;

class InDevice final : public wave::Device, public audio::CaptureSink {
 public:
  InDevice(HWAVEIN handle, const audio::StreamFormat& format, WaveMessageTarget* target)
      : handle_(handle),
        format_(format),
        notifier_(MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE,
                  [this](UINT message, WAVEHDR* header) {
                    if (target_) target_->PostWaveMessage(message, handle_, header);
                  }),
        target_(target) {}

  // Members are destroyed in reverse order: the stream (which calls into this object) must be
  // gone before the queue and the notifier are.
  ~InDevice() override { Close(false); }

  bool Open(const std::string& device, std::string& error) {
    stream_ = backend_->OpenCapture(format_, device, *this, error);
    if (!stream_) return false;
    notifier_.Open();
    return true;
  }

  MMRESULT Add(WAVEHDR* header, UINT size) {
    std::lock_guard control(control_);
    if (closed_) return MM_INVALID_HANDLE;
    if (MMRESULT r = wave::Enqueue(header, size); r != MM_OK) return r;
    header->dwBytesRecorded = 0;
    std::lock_guard lock(data_);
    queue_.Push(header);
    return MM_OK;
  }

  MMRESULT Start() {
    std::lock_guard control(control_);
    if (closed_ || !stream_) return MM_INVALID_HANDLE;
    {
      std::lock_guard lock(data_);
      if (recording_) return MM_OK;
      recording_ = true;
    }
    if (!stream_->Start()) {
      std::lock_guard lock(data_);
      recording_ = false;
      return MM_ERROR;
    }
    return MM_OK;
  }

  // Stops recording. Stop hands back the partly filled head buffer; reset hands back every queued
  // buffer. Each is posted once. The stream stays open for the next start.
  MMRESULT Stop(bool handBackAll) {
    std::lock_guard control(control_);
    if (closed_) return MM_INVALID_HANDLE;
    {
      std::lock_guard lock(data_);
      recording_ = false;
    }
    if (stream_) stream_->Stop();  // no capture callback runs after this
    {
      std::lock_guard lock(data_);
      if (handBackAll) {
        while (!queue_.Empty()) HandBackHead(true);
      } else if (!queue_.Empty() && filled_ > 0) {
        HandBackHead(true);
      }
    }
    notifier_.WaitDelivered();  // what was handed back has been posted when this returns
    return MM_OK;
  }

  MMRESULT Close(bool notify) {
    std::lock_guard control(control_);
    if (closed_) return MM_OK;
    {
      std::lock_guard lock(data_);
      if (notify && !queue_.Empty()) return MM_STILL_PLAYING;
      recording_ = false;
    }
    closed_ = true;
    if (stream_) stream_->Stop();
    stream_.reset();
    {
      std::lock_guard lock(data_);
      while (!queue_.Empty()) HandBackHead(false);  // only without notify: marked, not posted
    }
    notifier_.Finish(notify);
    return MM_OK;
  }

  void Abandon() override { Close(false); }

  void MoveTo(const std::string& name) override {
    std::lock_guard control(control_);
    if (closed_ || !stream_) return;
    if (stream_->MoveTo(name)) return;
    std::string error;
    std::unique_ptr<audio::Stream> fresh = backend_->OpenCapture(format_, name, *this, error);
    if (!fresh) {
      wave::ReportOpenFailure("input", error);
      return;  // the old stream goes on
    }
    bool recording;
    {
      std::lock_guard lock(data_);
      recording = recording_;
    }
    stream_->Stop();  // no capture callback of it runs after this
    stream_ = std::move(fresh);
    if (recording) stream_->Start();
  }

  // The transport thread: fill the head buffer, hand it back when full, drop what finds no buffer.
  void OnCaptured(const std::uint8_t* data, std::size_t bytes) override {
    while (bytes > 0) {
      std::lock_guard lock(data_);  // one buffer per hold
      if (!recording_ || queue_.Empty()) return;
      WAVEHDR* head = queue_.head;
      const std::size_t n = std::min<std::size_t>(bytes, head->dwBufferLength - filled_);
      std::memcpy(head->lpData + filled_, data, n);
      filled_ += static_cast<DWORD>(n);
      data += n;
      bytes -= n;
      if (filled_ == head->dwBufferLength) HandBackHead(true);
    }
  }

 private:
  void HandBackHead(bool post) {  // data_ held
    WAVEHDR* header = queue_.Pop();
    header->dwBytesRecorded = filled_;
    filled_ = 0;
    wave::MarkDone(header);
    if (post) notifier_.Done(header);
  }

  const HWAVEIN handle_;
  const audio::StreamFormat format_;
  // The backend this device was opened on; it stays the device's backend for good.
  const std::shared_ptr<audio::Backend> backend_ = audio::CurrentBackend();
  wave::Notifier notifier_;
  WaveMessageTarget* const target_;
  std::mutex data_;
  HeaderList queue_;
  DWORD filled_ = 0;
  bool recording_ = false;
  std::mutex control_;
  bool closed_ = false;
  std::unique_ptr<audio::Stream> stream_;  // last: it calls into everything above
};

template <typename Call>
MMRESULT OnInput(HWAVEIN handle, Call call) {
  return wave::OnDevice<InDevice>(wave::Kind::kInput, handle, call);
}

}  // namespace

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR /*instance*/, DWORD flags) {
  if (handle == nullptr) return MM_INVALID_PARAM;
  *handle = HWAVEIN{0};
  audio::StreamFormat stream;
  if (MMRESULT r = wave::CheckOpen(deviceId, format, callback, flags, CALLBACK_WINDOW, stream);
      r != MM_OK)
    return r;

  const HWAVEIN id{wave::NewHandle()};
  auto* target = (flags & CALLBACK_TYPEMASK) == CALLBACK_WINDOW
                     ? reinterpret_cast<WaveMessageTarget*>(callback)
                     : nullptr;
  auto device = std::make_shared<InDevice>(id, stream, target);
  std::string error;
  if (!device->Open(audio::CaptureDevice(), error)) {
    wave::ReportOpenFailure("input", error);
    return MM_NO_DEVICE;
  }
  wave::Remember(wave::Kind::kInput, static_cast<std::uint32_t>(id), std::move(device));
  *handle = id;
  return MM_OK;
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
  return OnInput(handle, [&](InDevice&) { return wave::Prepare(header, size); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
  return OnInput(handle, [&](InDevice&) { return wave::Unprepare(header, size); });
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) {
  return OnInput(handle, [&](InDevice& d) { return d.Add(header, size); });
}

MMRESULT waveInStart(HWAVEIN handle) {
  return OnInput(handle, [](InDevice& d) { return d.Start(); });
}

MMRESULT waveInStop(HWAVEIN handle) {
  return OnInput(handle, [](InDevice& d) { return d.Stop(false); });
}

MMRESULT waveInReset(HWAVEIN handle) {
  return OnInput(handle, [](InDevice& d) { return d.Stop(true); });
}

MMRESULT waveInClose(HWAVEIN handle) {
  const MMRESULT r = OnInput(handle, [](InDevice& d) { return d.Close(true); });
  if (r == MM_OK) wave::Forget(wave::Kind::kInput, static_cast<std::uint32_t>(handle));
  return r;
}
