/*
 * Moves buffer headers between owner and device through their flag bits, and tells the owner about
 * returned ones from a separate thread. Enqueue gives a header to the device and MarkDone gives it
 * back; Notifier::Done then links it into a list that Loop empties. Loop and the Notifier's other
 * methods share the state under mutex_, which is released around each delivery.
 */
#include "audio/header_queue.h"

#include <atomic>

namespace wave {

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

// The buffer is not checked, so a header whose lpData was already cleared can still be unprepared.
// The acquire load pairs with the release store in MarkDone.
MMRESULT Unprepare(WAVEHDR* header, UINT size) {
  if (header == nullptr || size != sizeof(WAVEHDR)) return MM_INVALID_PARAM;
  if (std::atomic_ref(header->dwFlags).load(std::memory_order_acquire) & WHDR_INQUEUE)
    return MM_STILL_PLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MM_OK;
}

MMRESULT Enqueue(WAVEHDR* header, UINT size) {
  if (MMRESULT r = CheckHeader(header, size); r != MM_OK) return r;
  std::atomic_ref flags(header->dwFlags);
  const DWORD now = flags.load(std::memory_order_acquire);
  if (!(now & WHDR_PREPARED)) return MM_UNPREPARED;
  if (now & WHDR_INQUEUE) return MM_STILL_PLAYING;
  header->lpNext = nullptr;
  // A reused header goes from PREPARED and DONE to PREPARED and INQUEUE in one store.
  flags.store((now & ~WHDR_DONE) | WHDR_INQUEUE, std::memory_order_release);
  return MM_OK;
}

void MarkDone(WAVEHDR* header) {
  std::atomic_ref flags(header->dwFlags);
  flags.store((flags.load(std::memory_order_relaxed) & ~WHDR_INQUEUE) | WHDR_DONE,
              std::memory_order_release);
}

void HeaderList::Push(WAVEHDR* h) {
  h->lpNext = nullptr;
  (tail ? tail->lpNext : head) = h;
  tail = h;
}

// The list must not be empty: `head` is followed unchecked.
WAVEHDR* HeaderList::Pop() {
  WAVEHDR* h = head;
  head = h->lpNext;
  // A stale tail would make the next Push link behind the popped header and leave `head` null.
  if (head == nullptr) tail = nullptr;
  h->lpNext = nullptr;
  return h;
}

Notifier::Notifier(UINT openMessage, UINT doneMessage, UINT closeMessage, Deliver deliver)
    : openMessage_(openMessage),
      doneMessage_(doneMessage),
      closeMessage_(closeMessage),
      deliver_(std::move(deliver)),
      thread_([this] { Loop(); }) {}

Notifier::~Notifier() {
  if (!OnNotifierThread()) Finish(false);
}

// A flag, not a count: two calls before the thread wakes give one message.
void Notifier::Open() {
  std::lock_guard lock(mutex_);
  pendingOpen_ = true;
  wake_.notify_one();
}

void Notifier::Done(WAVEHDR* done) {
  std::lock_guard lock(mutex_);
  done_.Push(done);
  wake_.notify_one();
}

void Notifier::WaitDelivered() {
  if (OnNotifierThread()) return;
  std::unique_lock lock(mutex_);
  // `delivering_` covers the header already popped but still being delivered, when the list looks
  // empty.
  delivered_.wait(lock,
                  [this] { return (done_.Empty() && !pendingOpen_ && !delivering_) || quit_; });
}

bool Notifier::Finish(bool notify) {
  if (OnNotifierThread()) return false;
  {
    std::lock_guard lock(mutex_);
    // The first call decides; a later one, such as the destructor's, cannot change it.
    if (!quit_) notifyClose_ = notify;
    quit_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

void Notifier::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pendingOpen_ || !done_.Empty() || quit_; });
    if (quit_ && !notifyClose_) break;  // leave without a word
    UINT message;
    WAVEHDR* header = nullptr;
    // The open message goes ahead of waiting headers. With A and B queued, Finish(true) yields
    // open, A, B, close.
    if (pendingOpen_) {
      pendingOpen_ = false;
      message = openMessage_;
    } else if (!done_.Empty()) {
      header = done_.Pop();
      message = doneMessage_;
    } else {
      break;  // quit_, with everything delivered
    }
    delivering_ = true;
    lock.unlock();
    deliver_(message, header);
    lock.lock();
    delivering_ = false;
    delivered_.notify_all();
  }
  const bool close = quit_ && notifyClose_;
  done_ = {};
  delivered_.notify_all();
  lock.unlock();
  if (close) deliver_(closeMessage_, nullptr);
}

}  // namespace wave
