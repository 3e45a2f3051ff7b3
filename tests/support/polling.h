// Waiting for something that can be asked: a condition polled until it holds or a deadline
// passes. The deadlines only keep a broken run from hanging; nothing is timed by them.
#pragma once

#include <chrono>
#include <thread>

namespace support {

using Clock = std::chrono::steady_clock;

// Calls `step` between checks of `done` until it holds or the deadline passes; whether it holds.
// `done` is asked once more at the deadline, so a condition that came true while the last step
// ran still counts.
template <typename Condition, typename Step>
bool PollUntil(Condition&& done, Clock::time_point deadline, Step&& step) {
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    step();
  }
  return true;
}

// Checks `done` every `interval` until it holds or the deadline passes; whether it holds.
template <typename Condition>
bool WaitUntil(Condition&& done, Clock::time_point deadline,
               Clock::duration interval = std::chrono::milliseconds(10)) {
  return PollUntil(done, deadline, [interval] { std::this_thread::sleep_for(interval); });
}

template <typename Condition>
bool WaitUntil(Condition&& done, Clock::duration limit,
               Clock::duration interval = std::chrono::milliseconds(10)) {
  return WaitUntil(done, Clock::now() + limit, interval);
}

}  // namespace support
