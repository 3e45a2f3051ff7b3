// The program's one-line messages on standard error, and the one form in which they echo text
// from outside (arguments, environment variables, device names, paths, the sound server's words).
//
// Every line starts with the program's name and is written whole, in one write, so lines from
// different threads never mix. No line is longer than kLineBytes, and no outside text can split
// one: Echo escapes control characters and cuts what is too long. The window's own failures,
// where a window is there to show them, are a message box instead (TForm1::ReportFailure).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace report {

// The longest line written, its line feed included.
inline constexpr std::size_t kLineBytes = 300;
// The most an echoed text takes by default: room for the longest device names a sound system
// gives, and for two of them in one line.
inline constexpr std::size_t kEchoBytes = 120;

// `text` as a message shows it, in at most `limit` bytes of UTF-8: tab, line feed and carriage
// return as \t, \n and \r; other control characters (C0, DEL, C1) as \xHH or \u00HH; a byte that
// is not part of valid UTF-8 as \xHH; everything else as it is. Text that does not fit is cut
// between characters (never inside an escape) and ends with "…" (three bytes).
std::string Echo(std::string_view text, std::size_t limit = kEchoBytes);

// The length of the valid UTF-8 sequence at the start of `s` (not empty): 1 to 4, or 0 when it is
// not one: a stray continuation byte, a sequence cut short, an overlong form, a surrogate, beyond
// U+10FFFF.
std::size_t SequenceLength(std::string_view s);

// Writes one line on standard error: the program's name and ": ", then the printf-style text,
// then a line feed. The text is held to the line's length and cleaned as Echo does; outside text
// in the arguments should go through Echo itself, so that it is cut to its own length, not the
// line's.
[[gnu::format(printf, 1, 2)]] void Line(const char* format, ...);

}  // namespace report
