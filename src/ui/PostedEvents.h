// Events posted to an object of the GUI thread from another thread (the sound layer's). Qt's
// queue orders a post before its handling; the counter says so in the language's own terms too,
// so that what the poster wrote before posting is seen whole where the event is handled (and
// ThreadSanitizer, which does not see inside Qt, agrees).
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>

class PostedEvents {
 public:
  // Any thread: posts `event` to `receiver`, which takes it over.
  void Post(QObject* receiver, QEvent* event) {
    count_.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(receiver, event);
  }

  // The receiver's thread, in its event handler, before it looks at an event.
  void Received() const { count_.load(std::memory_order_acquire); }

 private:
  std::atomic<unsigned> count_{0};
};
