// RIFF/WAVE images written byte by byte, independent of the program's own reader and
// serialiser: well-formed ones to play, and any chunk layout or declared length to refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace support::riff {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, std::uint16_t value);  // little-endian, as RIFF stores numbers
void Put32(Bytes& out, std::uint32_t value);
void PutTag(Bytes& out, const std::string& tag);  // four characters

// The fields of a format chunk; `bytes` is the chunk's length: 16 leaves cbSize out, 18 holds it,
// fewer cut the record short.
struct FormatFields {
  std::uint16_t tag = 1;  // PCM
  std::uint16_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint16_t align = 1;
  std::uint16_t bits = 8;
  std::uint16_t cbSize = 0;
  std::size_t bytes = 18;
};

// A format chunk's body, field by field; the bytes per second are rate * align.
Bytes FormatBody(const FormatFields& fields);

// The format chunk of plain PCM, 16 bytes long.
FormatFields Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);

struct Chunk {
  std::string tag;
  Bytes body;
  std::optional<std::uint32_t> length;  // the declared length, when it is not the body's size
};

// A RIFF image of the given chunks, each odd-sized body followed by its pad byte, with the RIFF
// length of what it holds.
Bytes Image(const std::vector<Chunk>& chunks, const std::string& magic = "RIFF",
            const std::string& form = "WAVE");

// Overwrites the RIFF length field.
void SetRiffLength(Bytes& image, std::uint32_t length);

// A well-formed image of PCM samples: a 16-byte format chunk and a data chunk.
Bytes WaveImage(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                std::span<const std::uint8_t> samples);

}  // namespace support::riff
