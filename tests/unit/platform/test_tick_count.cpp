/*
 * Checks GetTickCount against real sleeps and against a fake source, which stays installed until
 * SetTickSource(nullptr) puts the real clock back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/TickCount.h"

namespace {

std::uint32_t g_fakeTicks = 0;
std::uint32_t FakeTicks() {
  return g_fakeTicks;
}

TEST(TickCountTest, CountsMillisecondsOfTheMonotonicClock) {
  const std::uint32_t before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint32_t elapsed = GetTickCount() - before;  // modulo 2^32, like every user
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 60'000u);
}

TEST(TickCountTest, AReplacedClockIsReadUntilTheRealOneIsPutBack) {
  SetTickSource(&FakeTicks);
  g_fakeTicks = 4294967295u;
  EXPECT_EQ(GetTickCount(), 4294967295u);
  g_fakeTicks = 2;
  EXPECT_EQ(GetTickCount(), 2u);
  // Left in place, the fake would stand still at 2 and the difference below would be 0.
  SetTickSource(nullptr);
  const std::uint32_t a = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(GetTickCount() - a, 5u);
}

}  // namespace
