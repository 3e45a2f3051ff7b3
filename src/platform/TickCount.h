// The millisecond tick count: 32 bits from the monotonic clock, wrapping at 2^32 (about every
// 49.7 days). A test may put its own clock in place to cross the wrap.
#pragma once

#include <cstdint>

using TickSource = std::uint32_t (*)();

std::uint32_t GetTickCount();
// Replaces the clock; nullptr puts the monotonic clock back.
void SetTickSource(TickSource source);
