// The thread that looks after failed devices: a call from a real-time callback takes a slot of a
// fixed list (so a full list refuses instead of allocating), every call is attended to, and the
// thread sleeps without a deadline whenever no stream needs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/reviver.h"

namespace {

using namespace std::chrono_literals;
using audio::Reviver;
using Sleep = Reviver::Sleep;

constexpr auto kDeadline = 10s;  // only keeps a broken run from hanging

// What the reviver thread does, as the tests watch it: its sleeps (through the hook) and its
// attendances, with a way to hold an attendance until the test lets it go.
class Watch {
 public:
  void Slept(Sleep sleep) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(sleep);
    changed_.notify_all();
  }
  void Attended() {
    std::unique_lock lock(mutex_);
    ++attendances_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
  }
  void Hold(bool on) {
    std::lock_guard lock(mutex_);
    holding_ = on;
    changed_.notify_all();
  }
  // Waits until `done` holds for the sleeps and the number of attendances so far.
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return done(sleeps_, attendances_); });
  }
  std::vector<Sleep> Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  int Attendances() {
    std::lock_guard lock(mutex_);
    return attendances_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sleep> sleeps_;
  int attendances_ = 0;
  bool holding_ = false;
};

// A stream whose device comes back after `failures` more attempts, each 1 ms apart.
class Stream final : public audio::Revivable {
 public:
  Stream(Watch& watch, int failures) : watch_(watch), failures_(failures) {}
  std::optional<std::chrono::milliseconds> Attend() override {
    watch_.Attended();
    if (failures_ == 0) return std::nullopt;
    --failures_;
    return 1ms;
  }

 private:
  Watch& watch_;
  int failures_;  // the reviver thread's
};

bool EndsAsleepUntilCalled(const std::vector<Sleep>& sleeps) {
  return !sleeps.empty() && sleeps.back() == Sleep::kUntilCalled;
}

TEST(AudioReviver, SleepsUntilCalledFromTheStartAndAgainOnceTheDeviceIsBack) {
  Watch watch;
  Reviver reviver([&watch](Sleep s) { watch.Slept(s); });
  auto stream = std::make_shared<Stream>(watch, 2);
  reviver.Register(stream);

  // Nothing lost: the first sleep has no deadline, and nothing is attended to.
  ASSERT_TRUE(watch.WaitFor([](auto& sleeps, int) { return !sleeps.empty(); }));
  EXPECT_THAT(watch.Sleeps(), testing::ElementsAre(Sleep::kUntilCalled));
  EXPECT_EQ(watch.Attendances(), 0);

  // A loss: attended at once, then twice more, a timed sleep before each, until the device is
  // back; then the thread sleeps without a deadline again.
  ASSERT_TRUE(reviver.Call(stream.get()));
  ASSERT_TRUE(watch.WaitFor(
      [](auto& sleeps, int attended) { return attended == 3 && EndsAsleepUntilCalled(sleeps); }));
  EXPECT_THAT(watch.Sleeps(), testing::ElementsAre(Sleep::kUntilCalled, Sleep::kUntilDue,
                                                   Sleep::kUntilDue, Sleep::kUntilCalled));
  reviver.Remove(stream.get());
}

TEST(AudioReviver, AFullListRefusesACallKeepsTheOthersAndTakesCallsAgainOnceAttended) {
  Watch watch;
  Reviver reviver([&watch](Sleep s) { watch.Slept(s); });
  // The first stream's attendance holds the thread, so the calls after it stay in the list.
  auto first = std::make_shared<Stream>(watch, 0);
  reviver.Register(first);
  watch.Hold(true);
  ASSERT_TRUE(reviver.Call(first.get()));
  ASSERT_TRUE(watch.WaitFor([](auto&, int attended) { return attended == 1; }));

  std::vector<std::shared_ptr<Stream>> waiting;
  for (std::size_t i = 0; i < Reviver::kCalls; ++i) {
    waiting.push_back(std::make_shared<Stream>(watch, 0));
    reviver.Register(waiting.back());
    ASSERT_TRUE(reviver.Call(waiting.back().get())) << "slot " << i;
  }
  EXPECT_TRUE(reviver.Call(waiting.front().get())) << "a stream already waiting is not refused";
  auto late = std::make_shared<Stream>(watch, 0);
  reviver.Register(late);
  EXPECT_FALSE(reviver.Call(late.get())) << "the list is full";

  // Every waiting call is attended to, once each; then the list takes calls again.
  watch.Hold(false);
  ASSERT_TRUE(watch.WaitFor([](auto& sleeps, int attended) {
    return attended == 1 + int{Reviver::kCalls} && EndsAsleepUntilCalled(sleeps);
  }));
  ASSERT_TRUE(reviver.Call(late.get()));
  ASSERT_TRUE(
      watch.WaitFor([](auto&, int attended) { return attended == 2 + int{Reviver::kCalls}; }));
}

TEST(AudioReviver, RemoveDoesNotWaitOutAStuckAttendanceAndARemovedStreamIsNotAttendedAgain) {
  Watch watch;
  Reviver reviver([&watch](Sleep s) { watch.Slept(s); });
  auto stream = std::make_shared<Stream>(watch, 1000);  // never comes back
  reviver.Register(stream);
  watch.Hold(true);  // an attendance stuck, as in a driver that does not return
  ASSERT_TRUE(reviver.Call(stream.get()));
  ASSERT_TRUE(watch.WaitFor([](auto&, int attended) { return attended == 1; }));

  reviver.Remove(stream.get());  // returns although the attendance goes on
  EXPECT_EQ(watch.Attendances(), 1);
  watch.Hold(false);
  // The attendance asked to be looked at again; a removed stream is not, and the thread sleeps.
  ASSERT_TRUE(watch.WaitFor([](auto& sleeps, int) { return EndsAsleepUntilCalled(sleeps); }));
  // A call that was under way when it was removed is dropped.
  const std::size_t sleeps = watch.Sleeps().size();
  ASSERT_TRUE(reviver.Call(stream.get()));
  ASSERT_TRUE(watch.WaitFor(
      [sleeps](auto& now, int) { return now.size() > sleeps && EndsAsleepUntilCalled(now); }));
  EXPECT_EQ(watch.Attendances(), 1);
}

}  // namespace
