/*
 * One atomic pointer decides whether a caller reads the installed clock or the monotonic one.
 */
#include "platform/TickCount.h"

#include <atomic>
#include <chrono>

namespace {

std::uint32_t MonotonicTicks() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));  // modulo 2^32
}

std::atomic<TickSource> g_source{nullptr};

}  // namespace

std::uint32_t GetTickCount() {
  // Read once into a local, so the null check and the call use the same pointer.
  const TickSource source = g_source.load(std::memory_order_acquire);
  return source ? source() : MonotonicTicks();
}

void SetTickSource(TickSource source) {
  g_source.store(source, std::memory_order_release);
}
