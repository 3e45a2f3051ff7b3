/*
 * Reads a whole text as one number or gives nothing: Bare trims it, Whole parses it, and the two
 * public functions choose the type.
 */
#include "platform/Numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

namespace numbers {
namespace {

// The text without the blanks around it and without a leading "+".
std::string_view Bare(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // std::from_chars takes a minus sign but no plus, so "+3" would fail without this.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

template <typename T>
std::optional<T> Whole(std::string_view text) {
  text = Bare(text);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Leftover text fails as well: "12 dB" stops after 12. A value out of range sets `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> FiniteNumber(std::string_view text) {
  const std::optional<double> value = Whole<double>(text);
  // from_chars also accepts "inf" and "nan", which are turned away here.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int> Integer(std::string_view text) {
  return Whole<int>(text);
}

}  // namespace numbers
