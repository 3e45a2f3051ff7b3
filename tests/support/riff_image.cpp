/*
 * Builds images by appending little-endian fields to a byte vector, without checking that they
 * agree, so a caller can declare false lengths or tags. Image writes a zero RIFF length first and
 * has SetRiffLength fill it in once the size is known.
 */
#include "riff_image.h"

namespace support::riff {

// The low byte goes first: 0x1234 is stored as 34 12.
void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void PutTag(Bytes& out, const std::string& tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

Bytes FormatBody(const FormatFields& f) {
  Bytes body;
  Put16(body, f.tag);
  Put16(body, f.channels);
  Put32(body, f.rate);
  Put32(body, f.rate * f.align);
  Put16(body, f.align);
  Put16(body, f.bits);
  Put16(body, f.cbSize);
  // The fields above take 18 bytes; resizing cuts the tail off or pads with zeros, so 16 drops
  // cbSize and 20 adds two zero bytes.
  body.resize(f.bytes, 0);
  return body;
}

FormatFields Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
  return {.tag = 1,
          .channels = channels,
          .rate = rate,
          .align = static_cast<std::uint16_t>(channels * (bits / 8)),
          .bits = bits,
          .cbSize = 0,
          .bytes = 16};
}

Bytes Image(const std::vector<Chunk>& chunks, const std::string& magic, const std::string& form) {
  Bytes out;
  PutTag(out, magic);
  Put32(out, 0);
  PutTag(out, form);
  for (const Chunk& c : chunks) {
    PutTag(out, c.tag);
    Put32(out, c.length.value_or(static_cast<std::uint32_t>(c.body.size())));
    out.insert(out.end(), c.body.begin(), c.body.end());
    // The pad follows the body's real size and is not counted in the chunk's length: a 3-byte body
    // declares 3 and occupies 4.
    if (c.body.size() % 2 != 0) out.push_back(0);
  }
  // The length leaves out the magic and the length field itself, 8 bytes with a four-character
  // magic.
  SetRiffLength(out, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

void SetRiffLength(Bytes& image, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

Bytes WaveImage(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                std::span<const std::uint8_t> samples) {
  return Image({{"fmt ", FormatBody(Pcm(rate, channels, bits)), {}},
                {"data", Bytes(samples.begin(), samples.end()), {}}});
}

}  // namespace support::riff
