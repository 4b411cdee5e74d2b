/*
 * Tables of inputs and expected results pin down the calculator's grammar, its refusals and its
 * number formatting. Evaluation yields a number or nothing, so malformed text, division by zero
 * and results that are not finite all share one expected value. Formatting is checked apart from
 * evaluation, first with an explicit locale and then with the one taken from the environment.
 */
#include "Sources/LauncherCore/Calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/ScopedEnvironment.h"

namespace launcher {
namespace {

struct EvaluateCase {
  std::string text;
  std::optional<double> value;
};

// Some rows fix choices that differ from other calculators. A sign binds tighter than a power, so
// -2^2 is (-2)^2 = 4, while powers group to the right, so 2^3^2 is 2^9 = 512. Commas and blanks
// inside numbers are dropped: "1,5+1" is 15+1 and "3 4+1" is 34+1. A remainder takes the sign of
// its left side, and a date such as 2024-01-05 is plain subtraction.
TEST(CalculatorTest, Evaluates) {
  const EvaluateCase cases[] = {
      // precedence and grouping
      {"2+3*4", 14},
      {"(1+2)*3", 9},
      {"2^3^2", 512},
      {"-2^2", 4},
      {"2^-1", 0.5},
      {"10-4-3", 3},
      {"64/4/2", 8},
      {"2*3+4*5", 26},
      // operators
      {"2x3", 6},
      {"2\u00d73", 6},
      {"2*3", 6},
      {"8\u00f72", 4},
      {"7%3", 1},
      {"-7%3", -1},
      {"7.5%2", 1.5},
      // signs, numbers, blanks and commas
      {"--2+1", 3},
      {"+5", 5},
      {"(5)", 5},
      {"-5", -5},
      {"(.5+.5)", 1},
      {"5.+1", 6},
      {"1,000*3", 3000},
      {"1,5+1", 16},
      {"3 4+1", 35},
      {" 2 +\t2 ", 4},
      {"2024-01-05", 2018},
      {"0.1+0.2", 0.1 + 0.2},
      {"((((1))))+1", 2},
      // refused before parsing: no number, or no operator
      {"42", std::nullopt},
      {"abc+", std::nullopt},
      {"", std::nullopt},
      {"safari", std::nullopt},
      // refused by the grammar
      {"1/0", std::nullopt},
      {"5%0", std::nullopt},
      {"1\u00f70", std::nullopt},
      {"2+", std::nullopt},
      {"2+3)", std::nullopt},
      {"((2)", std::nullopt},
      {"2(3)", std::nullopt},
      {"50%", std::nullopt},
      {"2X3", std::nullopt},
      {"1.5.2+1", std::nullopt},
      {".+1", std::nullopt},
      {"()+1", std::nullopt},
      {"\u00bd+1", std::nullopt},    // a numeric character that is not a decimal digit
      {"\u0663+1", std::nullopt},    // an Arabic-Indic digit
      {"1\u0301+1", std::nullopt},   // a digit carrying a combining mark is one character
      {"10^400", std::nullopt},      // infinite
      {"(-8)^(1/3)", std::nullopt},  // not a number
      {"2 plus 2", std::nullopt},
  };
  for (const EvaluateCase& row : cases) {
    SCOPED_TRACE(row.text);
    // The comparison is exact, which is why the row for 0.1+0.2 expects the same sum in doubles
    // and not 0.3.
    EXPECT_EQ(Calculator::evaluate(row.text), row.value);
  }
}

TEST(CalculatorTest, DeepNestingIsRefusedInsteadOfOverflowingTheStack) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // The deep rows cover brackets, signs and powers, since each can make a recursive parser descend
  // once per character. The last two rows keep a depth limit from being set too low: 200 levels
  // must pass, and 200 minus signs cancel out, leaving 1+1.
  const Case cases[] = {
      {std::string(100'000, '(') + "1" + std::string(100'000, ')'), std::nullopt},
      {std::string(100'000, '(') + "1", std::nullopt},
      {std::string(100'000, '-') + "1", std::nullopt},
      {std::string(100'000, '+') + "1", std::nullopt},
      {"1" + std::string(200'000, '^').replace(1, 1, "") + "1", std::nullopt},
      {[] {
         // This is valid arithmetic equal to 1, refused only for its length: grouping to the right
         // nests 100,000 levels without a single bracket.
         std::string powers = "1";
         for (int i = 0; i < 100'000; ++i)
           powers += "^1";
         return powers;
       }(),
       std::nullopt},
      // ordinary nesting still works
      {std::string(200, '(') + "1" + std::string(200, ')') + "+1", 2},
      {std::string(200, '-') + "1+1", 2},
  };
  for (const Case& row : cases) {
    // Only the start is traced, as a failure would otherwise print up to 200,001 characters.
    SCOPED_TRACE(row.text.substr(0, 20));
    EXPECT_EQ(Calculator::evaluate(row.text), row.value);
  }
}

TEST(CalculatorTest, FormatsInTheGivenLocale) {
  struct Case {
    double value;
    const char* locale;
    const char* text;
  };
  // At most ten decimals are kept, rounded and without trailing zeros: 2/3 ends in 7, 0.1+0.2
  // loses its binary error, and 1e-11 becomes 0.
  const Case cases[] = {
      {14, "en_US", "14"},
      {2.5, "en_US", "2.5"},
      {1.0 / 3.0, "en_US", "0.3333333333"},
      {2.0 / 3.0, "en_US", "0.6666666667"},
      {3000, "en_US", "3,000"},
      {0.1 + 0.2, "en_US", "0.3"},
      {1234567.891, "en_US", "1,234,567.891"},
      {-5, "en_US", "-5"},
      {1e-11, "en_US", "0"},
      {1234567.891, "de_DE", "1.234.567,891"},
      {2.5, "de_DE", "2,5"},
      {-5, "de_DE", "-5"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.locale) + " " + std::to_string(row.value));
    EXPECT_EQ(Calculator::format(row.value, row.locale), row.text);
  }
}

TEST(CalculatorTest, FormatsInTheUsersLocaleFromTheEnvironment) {
  {
    testsupport::ScopedEnvironment german("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(Calculator::format(1234.5), "1.234,5");
  }
  // The second locale in the same process shows that the environment is read again and not
  // remembered from the first call.
  testsupport::ScopedEnvironment american("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(Calculator::format(1234.5), "1,234.5");
}

}  // namespace
}  // namespace launcher
