// The window's event loop as the in-process tests run it: delivering what the sound layer's
// threads post until something holds, and counting the capture messages that reach the window.
#pragma once

#include <QObject>
#include <chrono>

#include "polling.h"

class QEvent;

namespace support {

// Counts the capture messages (the layer's user events) that reach the object it filters.
class BlockCounter final : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Delivers posted events and runs the event loop once, briefly.
void ProcessEventsOnce();

// Runs the event loop until `done` holds or the deadline passes; whether it holds.
template <typename Condition>
bool RunUntil(Condition&& done, Clock::duration limit) {
  return PollUntil(done, Clock::now() + limit, ProcessEventsOnce);
}

// Runs the event loop for `time`: for a stretch in which something must not happen.
void RunFor(Clock::duration time);

}  // namespace support
