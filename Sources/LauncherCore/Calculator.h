#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// Arithmetic typed into the search field: + - * x × / ÷ % ^, signs and parentheses over decimal
// numbers, in 64-bit floating point. Most queries are not arithmetic, so refusing one is a quiet
// absent result, never an error. Stateless and safe on any thread.
namespace Calculator {

// The value of the UTF-8 text, or nothing when it is not a complete expression with a finite
// value. The text must hold a digit and an operator or opening parenthesis to be tried at all;
// blanks and commas are ignored everywhere. Nesting deeper than 256 parentheses, signs or powers
// is refused rather than risking the stack.
std::optional<double> evaluate(std::string_view text);

// The value for display in the user's locale: grouping separators, at most 10 fraction digits.
std::string format(double value);

// The same in the given ICU locale ("en_US", "de_DE").
std::string format(double value, const std::string& localeId);

}  // namespace Calculator

}  // namespace launcher
