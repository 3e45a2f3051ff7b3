#include "core/ToneStream.h"

#include <atomic>
#include <cmath>

#include "core/LittleEndian.h"

namespace tones {
namespace {

// Any std::uint32_t, such as the rate field of a format record, can be accessed atomically.
static_assert(std::atomic_ref<std::uint32_t>::required_alignment == alignof(std::uint32_t));

constexpr long double TwoPi = 6.283185307179586476925286766559005768L;
constexpr long double Amplitude1 = 500.0L;
constexpr long double Amplitude2 = 1000.0L;

// trunc(amplitude * sin(2 pi phase)) as a 16-bit value. A phase that is not finite (a rate of 0
// divides by zero) gives silence instead of an undefined conversion.
std::int16_t ToneValue(long double amplitude, double phase) {
  const long double value = std::trunc(amplitude * std::sin(TwoPi * phase));
  if (!(std::fabs(value) <= 32767.0L)) return 0;
  return static_cast<std::int16_t>(value);
}

void PutI16(std::uint8_t* out, std::int16_t value) {
  le::Put16(out, static_cast<std::uint16_t>(value));
}

double Frac(double x) {
  return x - std::trunc(x);
}

}  // namespace

void FillToneBuffer(std::span<std::uint8_t> buffer, double& phase1, double& phase2,
                    std::uint32_t& rate) {
  const std::atomic_ref<std::uint32_t> sharedRate(rate);
  const std::size_t frames = buffer.size() / ToneFrameBytes;
  std::uint8_t* frame = buffer.data();
  for (std::size_t i = 0; i < frames; ++i, frame += ToneFrameBytes) {
    PutI16(frame, ToneValue(Amplitude1, phase1));
    PutI16(frame + 2, ToneValue(Amplitude2, phase2));
    // Only now step the phases, each with the rate as it is at that moment.
    phase1 = Frac(ToneFreq1 / sharedRate.load(std::memory_order_relaxed) + phase1);
    phase2 = Frac(ToneFreq2 / sharedRate.load(std::memory_order_relaxed) + phase2);
  }
}

}  // namespace tones
