// The thread that runs libpulse's main loop for the whole process: every context and stream
// callback runs on it, under its lock. Like libpulse's own threaded loop, with one difference:
// it lets what the server sends gather between wake-ups. A server sends a packet each time its
// device renders (every few milliseconds), and each packet costs a wake-up and a dozen system
// calls; the program uses the sound a block of 50 ms at a time.
#pragma once

#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace audio {

class PulseLoop {
 public:
  // At most one wake-up in this time, unless a timer of the loop is due earlier; a loop woken
  // after a quiet spell handles what woke it at once.
  static constexpr std::chrono::milliseconds kGather{10};

  PulseLoop();
  ~PulseLoop();  // stops the thread first
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_mainloop_api* Api() const { return pa_mainloop_get_api(loop_); }

  // Starts the thread, named `name`; false when it cannot be started.
  bool Start(const std::string& name);
  // Quits the loop and joins the thread. Called without the lock, off the loop's thread.
  void Stop();

  // The loop's lock: recursive, held by the loop's thread except while it waits for events.
  // Other threads take it around every call into libpulse.
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  // With the lock held once: releases it until Signal (or a spurious wake-up), then takes it
  // again. Callers wait in a loop on their own condition.
  void Wait();
  void Signal() { signal_.notify_all(); }

  // How often the loop's thread has returned from waiting for events.
  unsigned long long WakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }

 private:
  static int Poll(struct pollfd* fds, unsigned long count, int timeoutMs, void* self);
  void Run();

  pa_mainloop* loop_;
  std::recursive_mutex mutex_;
  std::condition_variable_any signal_;
  std::thread thread_;
  std::chrono::steady_clock::time_point lastWake_;  // the loop's thread alone
  std::atomic<unsigned long long> wakeUps_{0};
};

// The loop's lock, held for a scope. Not needed in the loop's callbacks: they hold it already.
class PulseLoopLock {
 public:
  explicit PulseLoopLock(PulseLoop& loop) : loop_(loop) { loop_.Lock(); }
  ~PulseLoopLock() { loop_.Unlock(); }
  PulseLoopLock(const PulseLoopLock&) = delete;
  PulseLoopLock& operator=(const PulseLoopLock&) = delete;

 private:
  PulseLoop& loop_;
};

}  // namespace audio
