/*
 * Counts user-range Qt events without swallowing them and turns the event loop in short passes, so
 * that a polled wait keeps delivering messages between its checks.
 */
#include "event_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <thread>

namespace support {

bool BlockCounter::eventFilter(QObject*, QEvent* event) {
  if (event->type() >= QEvent::User) ++count;
  return false;
}

void ProcessEventsOnce() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void RunFor(Clock::duration time) {
  RunUntil([] { return false; }, time);
}

}  // namespace support
