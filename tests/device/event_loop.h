// The window's event loop as the device tests run it, and the capture messages they count.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <chrono>
#include <thread>

namespace device_test {

using Clock = std::chrono::steady_clock;

// Counts the capture messages that reach the window.
class BlockCounter final : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() >= QEvent::User) ++count;
    return false;
  }
};

// Runs the window's event loop until `done` or the deadline.
template <typename Condition>
bool RunUntil(Condition done, Clock::duration deadline) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the window's event loop for `time`.
inline void RunFor(Clock::duration time) {
  RunUntil([] { return false; }, time);
}

}  // namespace device_test
