/*
 * Turns arbitrary text into one bounded line on standard error. Line formats its arguments, passes
 * the result through Echo and hands prefix, text and line feed to a single fwrite. Echo walks the
 * text character by character, asking SequenceLength how many bytes belong together, and builds a
 * copy with escapes.
 */
#include "platform/Report.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace report {
namespace {

constexpr std::string_view kPrefix = "vokamir: ";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

}  // namespace

std::size_t SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  // Narrowing this range rejects overlong forms and surrogates: E0 9F BF would give U+07FF, which
  // fits in two bytes, so after E0 the second byte starts at A0.
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test must come first, since it keeps byte(1) and the loop below inside s.
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string Echo(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t fits = 0;  // the longest part, ending between characters, that leaves room for "…"
  for (std::size_t i = 0; i < text.size();) {
    // piece may point into this buffer, so it has to be appended before the iteration ends.
    char escape[7];
    std::string_view piece;
    std::size_t length = SequenceLength(text.substr(i));
    const auto code = static_cast<std::uint8_t>(text[i]);
    if (length == 0 || code < 0x20 || code == 0x7F) {
      // Only the offending byte is consumed: E2 82 followed by "A" becomes \xe2\x82A.
      length = 1;
      if (code == '\t' || code == '\n' || code == '\r') {
        escape[0] = '\\';
        escape[1] = code == '\t' ? 't' : code == '\n' ? 'n' : 'r';
        piece = std::string_view(escape, 2);
      } else {
        escape[0] = '\\';
        escape[1] = 'x';
        escape[2] = kHex[code >> 4];
        escape[3] = kHex[code & 0xF];
        piece = std::string_view(escape, 4);
      }
    } else if (length == 2 && code == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
      const auto c1 = static_cast<std::uint8_t>(text[i + 1]);  // U+0080 .. U+009F
      escape[0] = '\\';
      escape[1] = 'u';
      escape[2] = '0';
      escape[3] = '0';
      escape[4] = kHex[c1 >> 4];
      escape[5] = kHex[c1 & 0xF];
      piece = std::string_view(escape, 6);
    } else {
      piece = text.substr(i, length);
    }
    // With limit 10 and twelve letters, fits stops at 7; the eleventh letter overflows, and 7 + 3
    // bytes fill the limit. A limit below 3 gives an empty string here.
    if (out.size() + piece.size() > limit) {
      out.resize(fits);
      if (kEllipsis.size() <= limit) out += kEllipsis;
      return out;
    }
    out += piece;
    if (out.size() + kEllipsis.size() <= limit) fits = out.size();
    i += length;
  }
  return out;
}

void Line(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  // Measuring uses up an argument list, so the second pass needs its own.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);

  std::string line(kPrefix);
  // Leaves 300 - 9 - 1 = 290 bytes for the text.
  line += Echo(text, kLineBytes - kPrefix.size() - 1);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace report
