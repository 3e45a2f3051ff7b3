#include "audio/reviver.h"

#include <limits>
#include <vector>

namespace audio {

struct Reviver::State {
  explicit State(SleepHook h) : hook(std::move(h)) {}

  const SleepHook hook;
  std::array<std::atomic<Revivable*>, kCalls> calls{};
  std::counting_semaphore<std::numeric_limits<int>::max()> wake{0};

  std::mutex mutex;
  std::condition_variable idle;  // an attendance ended; the thread ended
  std::map<Revivable*, std::shared_ptr<Revivable>> streams;
  std::map<Revivable*, std::chrono::steady_clock::time_point> due;
  Revivable* busy = nullptr;
  bool quit = false;
  bool ended = false;
};

Reviver::Reviver(SleepHook hook) : state_(std::make_shared<State>(std::move(hook))) {
  std::thread(&Reviver::Loop, state_).detach();  // it holds the state; the destructor waits
}

Reviver::~Reviver() {
  std::unique_lock lock(state_->mutex);
  state_->quit = true;
  state_->wake.release();
  // An attendance stuck in a driver keeps the thread; it ends on its own, holding the state.
  state_->idle.wait_for(lock, kQuitDeadline, [this] { return state_->ended; });
}

void Reviver::Register(std::shared_ptr<Revivable> stream) {
  std::lock_guard lock(state_->mutex);
  Revivable* key = stream.get();
  state_->streams[key] = std::move(stream);
}

bool Reviver::Call(Revivable* stream) noexcept {
  State& s = *state_;
  for (std::atomic<Revivable*>& slot : s.calls) {
    if (slot.load(std::memory_order_acquire) == stream) return true;  // already waiting
  }
  for (std::atomic<Revivable*>& slot : s.calls) {
    Revivable* empty = nullptr;
    if (slot.compare_exchange_strong(empty, stream, std::memory_order_acq_rel)) {
      s.wake.release();
      return true;
    }
  }
  return false;
}

void Reviver::Remove(Revivable* stream) {
  std::shared_ptr<Revivable> gone;  // let go of after the lock
  std::unique_lock lock(state_->mutex);
  if (auto found = state_->streams.find(stream); found != state_->streams.end()) {
    gone = std::move(found->second);
    state_->streams.erase(found);
  }
  state_->due.erase(stream);
  for (std::atomic<Revivable*>& slot : state_->calls) {
    Revivable* expected = stream;
    slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
  state_->idle.wait_for(lock, kRemoveDeadline, [&] { return state_->busy != stream; });
  lock.unlock();
}

void Reviver::Loop(std::shared_ptr<State> state) {
  State& s = *state;
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(s.mutex);
  while (!s.quit) {
    // Calls of streams still registered are due now; a call of one removed meanwhile is dropped.
    for (std::atomic<Revivable*>& slot : s.calls) {
      Revivable* called = slot.exchange(nullptr, std::memory_order_acq_rel);
      if (called != nullptr && s.streams.count(called)) s.due[called] = Clock::now();
    }
    std::vector<Revivable*> now;
    for (const auto& [stream, when] : s.due)
      if (when <= Clock::now()) now.push_back(stream);
    for (Revivable* key : now) {
      auto found = s.streams.find(key);
      if (found == s.streams.end() || s.quit) continue;  // removed meanwhile
      std::shared_ptr<Revivable> stream = found->second;
      s.due.erase(key);
      s.busy = key;
      lock.unlock();
      const std::optional<std::chrono::milliseconds> again = stream->Attend();
      stream.reset();  // the last reference, if the owner let go meanwhile: not under the lock
      lock.lock();
      s.busy = nullptr;
      s.idle.notify_all();
      if (again && s.streams.count(key)) s.due[key] = Clock::now() + *again;
    }
    if (s.quit) break;

    if (s.due.empty()) {
      if (s.hook) s.hook(Sleep::kUntilCalled);
      lock.unlock();
      s.wake.acquire();
      while (s.wake.try_acquire()) {  // calls that came together wake the thread once
      }
    } else {
      Clock::time_point first = Clock::time_point::max();
      for (const auto& [stream, when] : s.due) first = std::min(first, when);
      if (s.hook) s.hook(Sleep::kUntilDue);
      lock.unlock();
      (void)s.wake.try_acquire_until(first);
    }
    lock.lock();
  }
  auto streams = std::move(s.streams);  // nothing is kept alive past the end
  s.ended = true;
  s.idle.notify_all();
  lock.unlock();
}

}  // namespace audio
