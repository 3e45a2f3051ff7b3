#include "audio/pulse_loop.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>

namespace audio {

PulseLoop::PulseLoop() : loop_(pa_mainloop_new()) {
  pa_mainloop_set_poll_func(loop_, &PulseLoop::Poll, this);
}

PulseLoop::~PulseLoop() {
  Stop();
  pa_mainloop_free(loop_);
}

bool PulseLoop::Start(const std::string& name) {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread(&PulseLoop::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
  return true;
}

void PulseLoop::Stop() {
  if (!thread_.joinable()) return;
  {
    PulseLoopLock lock(*this);
    pa_mainloop_quit(loop_, 0);  // wakes the loop
  }
  thread_.join();
}

void PulseLoop::Wait() {
  std::unique_lock<std::recursive_mutex> lock(mutex_, std::adopt_lock);
  signal_.wait(lock);
  lock.release();  // still held, as on entry
}

void PulseLoop::Run() {
  PulseLoopLock lock(*this);
  lastWake_ = std::chrono::steady_clock::now();
  pa_mainloop_run(loop_, nullptr);
}

// Called by the loop, on its thread, with the lock held once: waits for events without it.
// Events already there are handled at once; only a wait starts with the gathering time, counted
// from the end of the last wait.
int PulseLoop::Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self) {
  using std::chrono::milliseconds;
  auto* l = static_cast<PulseLoop*>(self);
  l->mutex_.unlock();
  int result = poll(fds, count, 0);
  if (result == 0 && timeoutMs != 0) {
    const auto gather = l->lastWake_ + kGather - std::chrono::steady_clock::now();
    // A timer due within the gathering time is not waited past.
    if (gather > milliseconds::zero() && (timeoutMs < 0 || milliseconds(timeoutMs) > gather)) {
      std::this_thread::sleep_for(gather);
      if (timeoutMs > 0) {
        const auto left = milliseconds(timeoutMs) - std::chrono::ceil<milliseconds>(gather);
        timeoutMs = static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
      }
    }
    result = poll(fds, count, timeoutMs);
    l->lastWake_ = std::chrono::steady_clock::now();
    l->wakeUps_.fetch_add(1, std::memory_order_relaxed);
  }
  l->mutex_.lock();
  return result;
}

}  // namespace audio
