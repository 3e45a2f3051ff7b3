// Playback devices: the waveOut calls.
//
// Threads and what they touch:
//
//   member            owner thread (the caller's)   transport thread      notification thread
//   stream_, closed_  control_ (set before the      -                     -
//                     handle is handed out)
//   queue_, offset_,  data_                         data_ (copies, marks  the callback may
//   paused_                                         done, hands over)     write (data_)
//   notifier_         Open/Finish/WaitDelivered     Done() (data_ held)   calls the callback
//
// data_ is only ever held for the copy of one request of the transport and a few pointer moves.
// The callback runs on the notification thread without any lock of the device held, so it may
// write the next header; it must not close its own device (refused with MM_WRONG_THREAD). A reset
// waits until the headers it handed back were reported: that waits for the owner's own callback,
// not for the server.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "audio/backend.h"
#include "audio/backend_choice.h"
#include "audio/device_registry.h"
#include "audio/header_queue.h"
#include "audio/open_checks.h"
#include "audio/sound_reports.h"
#include "audio/wave_audio.h"

namespace {

using wave::HeaderList;

class OutDevice final : public wave::Device, public audio::PlaybackSource {
 public:
  OutDevice(HWAVEOUT handle, const audio::StreamFormat& format, WaveOutProcPtr proc,
            DWORD_PTR instance)
      : format_(format),
        notifier_(MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_CLOSE,
                  [handle, proc, instance](UINT message, WAVEHDR* header) {
                    if (proc)
                      proc(handle, message, instance, reinterpret_cast<DWORD_PTR>(header), 0);
                  }) {}

  // The registry drops its reference only after Close, so this never runs on the notifier.
  ~OutDevice() override { Close(false); }

  bool Open(std::string& error) {
    stream_ = backend_->OpenPlayback(format_, *this, error);
    if (!stream_) return false;
    if (!stream_->Start()) {
      error = "the output stream did not start";
      stream_.reset();
      return false;
    }
    notifier_.Open();
    return true;
  }

  MMRESULT Write(WAVEHDR* header, UINT size) {
    if (MMRESULT r = wave::Enqueue(header, size); r != MM_OK) return r;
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
    {
      std::lock_guard lock(data_);
      while (!queue_.Empty()) HandBackHead(true);
      offset_ = 0;
    }
    notifier_.WaitDelivered();
    return MM_OK;
  }

  MMRESULT Close(bool notify) {
    if (notifier_.OnNotifierThread()) return MM_WRONG_THREAD;
    std::lock_guard control(control_);
    if (closed_) return MM_OK;
    {
      std::lock_guard lock(data_);
      if (notify && !queue_.Empty()) return MM_STILL_PLAYING;
    }
    closed_ = true;
    // A close that tells its owner lets what the server holds play out (a second at most); one
    // that tells nobody (the program is ending) stops at once.
    if (stream_) notify ? stream_->Stop() : stream_->Abort();
    stream_.reset();
    {
      std::lock_guard lock(data_);
      while (!queue_.Empty()) HandBackHead(false);  // only without notify: marked, not reported
    }
    notifier_.Finish(notify);
    return MM_OK;
  }

  void Abandon() override { Close(false); }

  // The transport thread: copy from the queued headers in order; an empty queue plays silence.
  void OnPlay(std::uint8_t* out, std::size_t bytes) override {
    std::lock_guard lock(data_);
    while (bytes > 0 && !paused_ && !queue_.Empty()) {
      WAVEHDR* head = queue_.head;
      const std::size_t n = std::min<std::size_t>(bytes, head->dwBufferLength - offset_);
      std::memcpy(out, head->lpData + offset_, n);
      offset_ += n;
      out += n;
      bytes -= n;
      if (offset_ == head->dwBufferLength) HandBackHead(true);
    }
    std::memset(out, audio::pcm::SilenceByte(format_.bitsPerSample), bytes);
  }

 private:
  void HandBackHead(bool report) {  // data_ held
    offset_ = 0;
    WAVEHDR* header = queue_.Pop();
    wave::MarkDone(header);
    if (report) notifier_.Done(header);
  }

  const audio::StreamFormat format_;
  // The backend this device was opened on; it stays the device's backend for good.
  const std::shared_ptr<audio::Backend> backend_ = audio::CurrentBackend();
  wave::Notifier notifier_;
  std::mutex data_;
  HeaderList queue_;
  std::size_t offset_ = 0;
  bool paused_ = false;
  std::mutex control_;
  bool closed_ = false;
  std::unique_ptr<audio::Stream> stream_;  // last: it calls into everything above
};

template <typename Call>
MMRESULT OnOutput(HWAVEOUT handle, Call call) {
  return wave::OnDevice<OutDevice>(wave::Kind::kOutput, handle, call);
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr) return MM_INVALID_PARAM;
  *handle = HWAVEOUT{0};
  audio::StreamFormat stream;
  if (MMRESULT r = wave::CheckOpen(deviceId, format, callback, flags, CALLBACK_FUNCTION, stream);
      r != MM_OK)
    return r;

  const HWAVEOUT id{wave::NewHandle()};
  auto* proc = (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION
                   ? reinterpret_cast<WaveOutProcPtr>(callback)
                   : nullptr;
  auto device = std::make_shared<OutDevice>(id, stream, proc, instance);
  std::string error;
  if (!device->Open(error)) {
    wave::ReportOpenFailure("output", error);
    return MM_NO_DEVICE;
  }
  wave::Remember(wave::Kind::kOutput, static_cast<std::uint32_t>(id), std::move(device));
  *handle = id;
  return MM_OK;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) {
  return OnOutput(handle, [&](OutDevice&) { return wave::Prepare(header, size); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) {
  return OnOutput(handle, [&](OutDevice&) { return wave::Unprepare(header, size); });
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size) {
  return OnOutput(handle, [&](OutDevice& d) { return d.Write(header, size); });
}

MMRESULT waveOutPause(HWAVEOUT handle) {
  return OnOutput(handle, [](OutDevice& d) { return d.SetPaused(true); });
}

MMRESULT waveOutRestart(HWAVEOUT handle) {
  return OnOutput(handle, [](OutDevice& d) { return d.SetPaused(false); });
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  return OnOutput(handle, [](OutDevice& d) { return d.Reset(); });
}

MMRESULT waveOutClose(HWAVEOUT handle) {
  const MMRESULT r = OnOutput(handle, [](OutDevice& d) { return d.Close(true); });
  if (r == MM_OK) wave::Forget(wave::Kind::kOutput, static_cast<std::uint32_t>(handle));
  return r;
}
