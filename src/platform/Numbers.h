// Numbers read from text (command-line values, the settings file) as Qt reads them, so that both
// programs take the same texts: the whole text is the number, blanks around it allowed, a sign
// (a leading "+" too), digits with a point, an exponent.
#pragma once

#include <optional>
#include <string_view>

namespace numbers {

// A finite number ("inf" and "nan" are none); empty when the text is no number.
std::optional<double> FiniteNumber(std::string_view text);
// A decimal integer in int's range; empty when the text is none.
std::optional<int> Integer(std::string_view text);

}  // namespace numbers
