// Numbers read from text as Qt reads them: the whole text, blanks around it, a leading sign.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "platform/Numbers.h"

namespace {

TEST(Numbers, TheWholeTextIsTheNumberOrThereIsNone) {
  struct Case {
    std::string_view text;
    std::optional<double> number;
    std::optional<int> integer;
  };
  const Case cases[] = {
      {"1.5", 1.5, std::nullopt},
      {"  -2 \t", -2, -2},
      {"+48000", 48000, 48000},
      {"1e3", 1000, std::nullopt},
      {"8192", 8192, 8192},
      {"2147483648", 2147483648.0, std::nullopt},  // beyond int
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"1.5x", std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt},  // out of range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers::FiniteNumber(c.text), c.number) << '"' << c.text << '"';
    EXPECT_EQ(numbers::Integer(c.text), c.integer) << '"' << c.text << '"';
  }
}

}  // namespace
