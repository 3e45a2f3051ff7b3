/*
 * Moves the record field by field at fixed offsets, so neither struct padding nor the machine's
 * byte order reaches the 18 bytes; writer and reader must agree on every offset.
 */
#include "core/WaveFormat.h"

#include "core/LittleEndian.h"

void SerializeWaveFormat(const WAVEFORMATEX& f, std::span<std::uint8_t, kWaveFormatBytes> out) {
  std::uint8_t* p = out.data();
  le::Put16(p + 0, f.wFormatTag);
  le::Put16(p + 2, f.nChannels);
  le::Put32(p + 4, f.nSamplesPerSec);
  le::Put32(p + 8, f.nAvgBytesPerSec);
  le::Put16(p + 12, f.nBlockAlign);
  le::Put16(p + 14, f.wBitsPerSample);
  le::Put16(p + 16, f.cbSize);
}

WAVEFORMATEX DeserializeWaveFormat(std::span<const std::uint8_t, kWaveFormatBytes> in) {
  const std::uint8_t* p = in.data();
  // Positional initialisation: the values must stay in the struct's declaration order.
  return {le::Get16(p + 0),  le::Get16(p + 2),  le::Get32(p + 4), le::Get32(p + 8),
          le::Get16(p + 12), le::Get16(p + 14), le::Get16(p + 16)};
}
