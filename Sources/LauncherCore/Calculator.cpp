/*
 * Evaluates typed arithmetic and prints the result for a locale. The text is split into
 * user-perceived characters, checked for a number and an operator, stripped of blanks and commas,
 * and handed to a recursive-descent parser with one method per precedence level. An absent value
 * from any level travels straight up and ends the parse, so a refusal needs no clean-up. The
 * parser may also stop early at a character it does not know, which is why evaluate checks that
 * all tokens were used.
 */
#include "Sources/LauncherCore/Calculator.h"

#include <locale.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Sources/LauncherCore/UserLocale.h"

namespace launcher::Calculator {

namespace {

// Parentheses, signs and powers each take one level of recursion; a pasted run of thousands of them
// must not exhaust the stack, and no hand-typed calculation nests this deep.
constexpr int kDeepestNesting = 256;

// One user-perceived character of the expression.
struct Token {
  std::u32string points;

  bool is(char32_t c) const { return points.size() == 1 && points[0] == c; }
  // Numbers are judged by a character's first code point, as letters are elsewhere.
  bool isNumber() const {
    // points is never empty, because each token spans at least one code point between two breaks.
    // The test covers more than ASCII digits: ½ counts as a number here and is refused later by
    // decimal.
    return u_getIntPropertyValue(static_cast<UChar32>(points[0]), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  }
  bool isWhitespace() const { return u_isUWhiteSpace(static_cast<UChar32>(points[0])); }
};

std::vector<Token> characters(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<Token> tokens;
  // An empty list holds no number, so evaluate then refuses the text.
  if (U_FAILURE(status))
    return tokens;
  breaks->setText(text);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    Token token;
    // Steps by code point rather than by UTF-16 unit, so a surrogate pair becomes one entry.
    for (int32_t at = start; at < end; at = text.moveIndex32(at, 1))
      token.points.push_back(static_cast<char32_t>(text.char32At(at)));
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool isOperatorOrOpening(const Token& token) {
  for (char32_t c : std::u32string_view(U"+-*/^%x\u00D7\u00F7("))
    if (token.is(c))
      return true;
  return false;
}

// A decimal number in the C locale's form: ASCII digits with at most one point (12, 0.5, .5).
std::optional<double> decimal(const std::string& text) {
  // Pinned to the C locale because plain strtod follows the process's locale, where the decimal
  // separator may be a comma. The locale object is made once and kept.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  // Admitting only digits and points shuts out what strtod would also accept: exponents,
  // hexadecimal, signs, "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, cLocale);
  // The whole run must convert: "1.2.3" stops after "1.2", and a lone "." converts nothing, so
  // both are refused.
  if (end != text.c_str() + text.size())
    return std::nullopt;
  return value;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool atEnd() const { return position_ >= tokens_.size(); }

  // expression: term (("+" | "-") term)*
  std::optional<double> parseExpression() {
    auto value = parseTerm();
    while (value && !atEnd()) {
      if (peekIs(U'+')) {
        ++position_;
        auto right = parseTerm();
        if (!right)
          return std::nullopt;
        *value += *right;
      } else if (peekIs(U'-')) {
        ++position_;
        auto right = parseTerm();
        if (!right)
          return std::nullopt;
        *value -= *right;
      } else {
        break;
      }
    }
    return value;
  }

 private:
  bool peekIs(char32_t c) const { return !atEnd() && tokens_[position_].is(c); }

  // term: power (("*" | "x" | "×" | "/" | "÷" | "%") power)*
  std::optional<double> parseTerm() {
    // Operators of this level apply from left to right: 8/4*2 is 4. A zero divisor refuses the
    // whole expression.
    auto value = parsePower();
    while (value && !atEnd()) {
      char32_t op = 0;
      for (char32_t c : std::u32string_view(U"*x\u00D7/\u00F7%"))
        if (peekIs(c))
          op = c;
      if (op == 0)
        break;
      ++position_;
      auto right = parsePower();
      if (!right)
        return std::nullopt;
      if (op == U'/' || op == U'\u00F7') {
        if (*right == 0)
          return std::nullopt;
        *value /= *right;
      } else if (op == U'%') {
        if (*right == 0)
          return std::nullopt;
        *value = std::fmod(*value, *right);
      } else {
        *value *= *right;
      }
    }
    return value;
  }

  // power: unary ("^" power)?  — so "^" groups from the right.
  std::optional<double> parsePower() {
    // The base takes its sign before the power applies, so -2^2 is 4. The exponent is again a
    // power, so 2^3^2 is 2^9 = 512 and 2^-1 is 0.5.
    auto base = parseUnary();
    if (!base || !peekIs(U'^'))
      return base;
    ++position_;
    // Each "^" nests one more level too: the exponent is parsed before the base is used.
    if (++depth_ > kDeepestNesting)
      return std::nullopt;
    auto exponent = parsePower();
    --depth_;
    if (!exponent)
      return std::nullopt;
    return std::pow(*base, *exponent);
  }

  // unary: ("-" | "+") unary | atom
  std::optional<double> parseUnary() {
    // Parentheses are counted here as well, since an atom is reached only through this method. The
    // early return may leave depth_ raised because the parse ends with it.
    if (++depth_ > kDeepestNesting)
      return std::nullopt;
    std::optional<double> value;
    if (peekIs(U'-')) {
      ++position_;
      value = parseUnary();
      if (value)
        *value = -*value;
    } else if (peekIs(U'+')) {
      ++position_;
      value = parseUnary();
    } else {
      value = parseAtom();
    }
    --depth_;
    return value;
  }

  // atom: "(" expression ")" | number
  std::optional<double> parseAtom() {
    if (peekIs(U'(')) {
      ++position_;
      auto value = parseExpression();
      if (!value || !peekIs(U')'))
        return std::nullopt;
      ++position_;
      return value;
    }
    std::string run;
    while (!atEnd() && (tokens_[position_].isNumber() || tokens_[position_].is(U'.'))) {
      // Numeric characters other than ASCII digits (such as ½ or ٣) make the run unconvertible.
      const std::u32string& points = tokens_[position_].points;
      run += points.size() == 1 && points[0] < 0x80 ? static_cast<char>(points[0]) : '?';
      ++position_;
    }
    // A missing operand, as in "2+" or "()", leaves the run empty, and decimal refuses that.
    return decimal(run);
  }

  std::vector<Token> tokens_;
  size_t position_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<double> evaluate(std::string_view text) {
  std::vector<Token> all = characters(text);
  bool hasNumber = false, hasOperator = false;
  for (const Token& token : all) {
    hasNumber = hasNumber || token.isNumber();
    hasOperator = hasOperator || isOperatorOrOpening(token);
  }
  // A plain number such as "2024" or a word with an "x" in it stops here, while "-5" goes on to
  // the parser.
  if (!hasNumber || !hasOperator)
    return std::nullopt;

  std::vector<Token> tokens;
  for (Token& token : all) {
    // Removing blanks and commas joins what they separated: "1,234 * 2" is read as 1234*2.
    if (!token.isWhitespace() && !token.is(U','))
      tokens.push_back(std::move(token));
  }
  Parser parser(std::move(tokens));
  auto value = parser.parseExpression();
  // Leftover tokens refuse texts such as "2(3)" or "2)". The finite check catches overflow, as in
  // 2^1024, and undefined results, as in (-8)^0.5.
  if (!value || !parser.atEnd() || !std::isfinite(*value))
    return std::nullopt;
  return value;
}

std::string format(double value, const std::string& localeId) {
  UErrorCode status = U_ZERO_ERROR;
  // No fraction digits are forced and ten are the limit: 2 stays "2" and 1/3 ends after ten 3s.
  auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(localeId.c_str()))
                       .precision(icu::number::Precision::minMaxFraction(0, 10));
  icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
  std::string result;
  if (U_SUCCESS(status))
    text.toUTF8String(result);
  // If ICU fails, the shortest text that reads back as the same double is shown, without regard to
  // locale; 32 characters are enough for it.
  if (result.empty()) {
    char plain[32];
    auto [end, error] = std::to_chars(plain, plain + sizeof plain, value);
    result.assign(plain, error == std::errc() ? end : plain);
  }
  return result;
}

std::string format(double value) {
  return format(value, userLocaleId(LocaleCategory::numbers));
}

}  // namespace launcher::Calculator
