#include "Sources/LauncherCore/SpokenText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace launcher::SpokenText {

namespace {

struct Rewrite {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString replacement;
};

// Compiled once; a compiled ICU pattern may make matchers on any thread.
const std::vector<Rewrite>& rewrites() {
  static const std::vector<Rewrite> compiled = [] {
    const std::pair<const char16_t*, const char16_t*> sources[] = {
        {u"https?://\\S+", u"a link"},  // a bare address, with what sticks to it
        {u"[*_#`>|]", u""},             // Markdown marks
        {u"\\s+", u" "},
    };
    std::vector<Rewrite> made;
    for (const auto& [pattern, replacement] : sources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError where;
      std::unique_ptr<icu::RegexPattern> compiled(
          icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, where, status));
      if (U_FAILURE(status))
        throw std::logic_error("spoken text pattern does not compile");
      made.push_back({std::move(compiled), icu::UnicodeString(replacement)});
    }
    return made;
  }();
  return compiled;
}

// Every Markdown link [text](address), left to right, replaced by its text: what the pattern
// \[([^\]]+)\]\([^)]+\) would do, but in linear time. A backtracking matcher tries that
// pattern from every "[" and scans to the end each time a link is not closed, so a reply full of
// brackets would take seconds to minutes; here the next "]" and ")" after each position are
// looked up in tables instead.
icu::UnicodeString withLinksAsText(const icu::UnicodeString& text) {
  const int32_t length = text.length();
  std::vector<int32_t> nextBracket(static_cast<size_t>(length) + 2, length);
  std::vector<int32_t> nextParenthesis(static_cast<size_t>(length) + 2, length);
  for (int32_t i = length - 1; i >= 0; --i) {
    nextBracket[i] = text.charAt(i) == u']' ? i : nextBracket[i + 1];
    nextParenthesis[i] = text.charAt(i) == u')' ? i : nextParenthesis[i + 1];
  }
  icu::UnicodeString result;
  int32_t copied = 0;
  for (int32_t open = 0; open < length; ++open) {
    if (text.charAt(open) != u'[')
      continue;
    int32_t close = nextBracket[open + 1];  // the text runs up to the first "]"
    if (close >= length || close == open + 1 || close + 1 >= length ||
        text.charAt(close + 1) != u'(')
      continue;
    int32_t end = nextParenthesis[close + 2];  // the address runs up to the first ")"
    if (end >= length || end == close + 2)
      continue;
    result.append(text, copied, open - copied);
    result.append(text, open + 1, close - open - 1);
    copied = end + 1;
    open = end;
  }
  result.append(text, copied, length - copied);
  return result;
}

bool isSentenceEnd(const icu::UnicodeString& text, int32_t start, int32_t end) {
  if (end - start != 1)
    return false;
  char16_t c = text.charAt(start);
  return c == u'.' || c == u'!' || c == u'?';
}

}  // namespace

std::string from(std::string_view reply) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(reply.data(), reply.size()));
  text = withLinksAsText(text);
  for (const Rewrite& rewrite : rewrites()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(rewrite.pattern->matcher(text, status));
    if (U_FAILURE(status))
      continue;
    icu::UnicodeString replaced = matcher->replaceAll(rewrite.replacement, status);
    if (U_SUCCESS(status))
      text = std::move(replaced);
  }

  int32_t begin = 0, end = text.length();
  while (begin < end && (text.charAt(begin) == u' ' || text.charAt(begin) == u'\t'))
    ++begin;
  while (end > begin && (text.charAt(end - 1) == u' ' || text.charAt(end - 1) == u'\t'))
    --end;
  text = icu::UnicodeString(text, begin, end - begin);

  // Count user-perceived characters, remembering where the 700th ends and the last sentence
  // mark among them.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::string result;
  if (U_FAILURE(status)) {
    text.toUTF8String(result);
    return result;
  }
  breaks->setText(text);
  size_t count = 0;
  int32_t cut = -1, lastSentenceEnd = -1;
  int32_t start = breaks->first();
  for (int32_t stop = breaks->next(); stop != icu::BreakIterator::DONE;
       start = stop, stop = breaks->next()) {
    if (++count > longest) {
      cut = start;
      break;
    }
    if (isSentenceEnd(text, start, stop))
      lastSentenceEnd = stop;
  }
  if (cut < 0) {
    text.toUTF8String(result);
    return result;
  }
  int32_t keep = lastSentenceEnd >= 0 ? lastSentenceEnd : cut;
  icu::UnicodeString(text, 0, keep).toUTF8String(result);
  return result + " There's more in the launcher.";
}

}  // namespace launcher::SpokenText
