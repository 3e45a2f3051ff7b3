#include "audio/wave_types.h"

#include "audio/pcm.h"

bool IsRunnablePcm(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (!audio::pcm::IsRunnable({format.nSamplesPerSec, format.nChannels, format.wBitsPerSample}))
    return false;
  // In 32 bits: a channel count whose frame does not fit the 16-bit align must not match it.
  const std::uint32_t frameBytes = std::uint32_t{format.nChannels} * format.wBitsPerSample / 8u;
  // Two channels of 16 bits give 2 * 16 / 8 = 4, so only a block align of 4 passes.
  return format.nBlockAlign == frameBytes;
}
