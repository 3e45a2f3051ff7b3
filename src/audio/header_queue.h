// The life of a buffer header on a device: prepared, queued (the device owns it), done (handed
// back), and the notification thread that tells the owner about each done header in order.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/wave_types.h"

namespace wave {

// A header the caller may hand to a device: the right size, a buffer to fill.
MMRESULT CheckHeader(const WAVEHDR* header, UINT size);
MMRESULT Prepare(WAVEHDR* header, UINT size);
MMRESULT Unprepare(WAVEHDR* header, UINT size);
// Marks a header as queued: from now on it belongs to the device until it is handed back.
MMRESULT Enqueue(WAVEHDR* header, UINT size);
// Hands a header back: WHDR_DONE set, WHDR_INQUEUE cleared, in one atomic store.
void MarkDone(WAVEHDR* header);

// A first-in first-out list of headers linked through lpNext, which the device owns while the
// header is queued: pushing and popping never allocates.
struct HeaderList {
  WAVEHDR* head = nullptr;
  WAVEHDR* tail = nullptr;
  bool Empty() const { return head == nullptr; }
  void Push(WAVEHDR* h);
  WAVEHDR* Pop();
};

// A device's notification thread: tells the device's owner, in order and never on the
// transport thread, that the device opened, that each done header is back, and that it closed.
//
// Threads: Done() from any thread (the transport's included: it takes mutex_ for a few pointer
// moves and never allocates); the rest from the thread that owns the device. `deliver_` runs on
// the notification thread only, without mutex_ held, so it may call back into the device.
class Notifier {
 public:
  using Deliver = std::function<void(UINT message, WAVEHDR* header)>;
  Notifier(UINT openMessage, UINT doneMessage, UINT closeMessage, Deliver deliver);
  ~Notifier();

  void Open();               // queues the open message
  void Done(WAVEHDR* done);  // queues a done header (already marked done)
  // Waits until everything queued so far was delivered. From the notification thread itself
  // (a callback that resets its own device) it returns at once. It has no limit of its own: it
  // waits for the owner's own delivery (a post to a window, or a playback callback), never for
  // the sound server.
  void WaitDelivered();
  // Ends the thread. With `notify`, what is queued is delivered, then the close message;
  // without, nothing more is delivered. Refused (false) on the notification thread.
  bool Finish(bool notify);
  bool OnNotifierThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Loop();

  const UINT openMessage_, doneMessage_, closeMessage_;
  const Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable delivered_;
  HeaderList done_;
  bool pendingOpen_ = false;
  bool delivering_ = false;
  bool quit_ = false;
  bool notifyClose_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace wave
