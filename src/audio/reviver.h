// A backend's one thread for what its real-time callbacks must not do themselves: tell a stream's
// owner that its device failed, open the device again until it works, and report under- and
// overrun episodes. A callback only asks for attention (Call), which neither allocates, locks nor
// writes; everything else happens here.
//
// Threads and what they touch:
//
//   member             Call (real-time thread)     owner threads           the reviver thread
//   calls_             compare-and-swap            Remove: clears a slot   takes every slot
//   wake_              release                     release (quitting)      sleeps on it
//   streams_, due_,    -                           mutex_                  mutex_ (not held while
//   busy_, quit_                                                           it attends to a stream)
//
// The thread sleeps without a deadline while no stream needs it, and wakes only when called or at
// the time a stream asked to be looked at again.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

namespace audio {

class Revivable {
 public:
  // On the reviver thread, once called and then whenever asked: does what is due (tells a loss,
  // opens the device again, reports an ended xrun episode) and says when to look again, if ever.
  virtual std::optional<std::chrono::milliseconds> Attend() = 0;

 protected:
  ~Revivable() = default;
};

class Reviver {
 public:
  // Calls not yet taken by the thread: more than a program has streams.
  static constexpr std::size_t kCalls = 16;
  // How long Remove waits for an attendance under way (opening a device can hang in a driver).
  static constexpr auto kRemoveDeadline = std::chrono::seconds(1);
  // How long the destructor waits for the thread to end before leaving it to end on its own.
  static constexpr auto kQuitDeadline = std::chrono::seconds(1);

  // What the thread is about to do when it goes to sleep; told to a hook in tests.
  enum class Sleep { kUntilCalled, kUntilDue };
  using SleepHook = std::function<void(Sleep)>;

  explicit Reviver(SleepHook hook = {});
  ~Reviver();
  Reviver(const Reviver&) = delete;
  Reviver& operator=(const Reviver&) = delete;

  // Owner threads: `stream` may be called from now on. The reviver keeps a reference while it
  // attends to it, so an attendance that outlives Remove has its object.
  void Register(std::shared_ptr<Revivable> stream);
  // The real-time thread: asks for an attendance of a registered stream. No allocation, no lock,
  // no write: a slot taken with a compare-and-swap and a semaphore released. False when every
  // slot is taken (the caller asks again later); a stream already waiting is not added twice.
  bool Call(Revivable* stream) noexcept;
  // Owner threads: the stream is not attended to again. Waits for an attendance under way up to
  // kRemoveDeadline; past it, that attendance ends on its own (the stream must by then have been
  // stopped, so that it calls no one).
  void Remove(Revivable* stream);

 private:
  struct State;
  static void Loop(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace audio
