/*
 * Checks how SpokenText::from turns a Markdown reply into text for speech: links shrink to their
 * labels, bare addresses become "a link", marks vanish and whitespace collapses. Results over 700
 * characters are cut after their last full sentence and get a closing remark. Two tables fix the
 * shaping and the cutting, and a random test compares the link reading with a simple version built
 * on ICU regular expressions.
 */
#include "Sources/LauncherCore/SpokenText.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <random>

namespace launcher {
namespace {

// The leading space belongs to the remark, so it can follow the cut text directly.
const std::string kMore = " There's more in the launcher.";

TEST(SpokenTextTest, ShapesMarkdownForSpeech) {
  struct Case {
    std::string reply;
    std::string spoken;
  };
  // A label runs from the first open bracket to the first closing one, so "[a[b](c)" reads as
  // "a[b". The target ends at the first ")", and an empty label or target makes no link. An
  // address takes everything up to the next blank, including a comma.
  const Case cases[] = {
      {"See [the docs](https://example.org/a_b) for more.", "See the docs for more."},
      {"[one](a) and [two](b)", "one and two"},
      {"Go to https://example.org/path?q=1, then wait.", "Go to a link then wait."},
      {"Plain http://a.b and https://c.d", "Plain a link and a link"},
      {"This is **bold** and `code`.", "This is bold and code."},
      {"### Heading\n> quoted | table", "Heading quoted table"},
      {"snake_case_name", "snakecasename"},
      {"# ## ###", ""},
      {"  line one\n\n\tline two  ", "line one line two"},
      {"a\u00a0\u2003b", "a b"},
      {"[unclosed](link", "[unclosed](link"},
      {"[a[b](c) and [x]y](z)", "a[b and [x]y](z)"},
      {"[a](b))", "a)"},
      {"[a]\n(b)", "[a] (b)"},
      {"[line\nbreak](b)", "line break"},
      {"[a]()", "[a]()"},
      {"[](empty)", "[](empty)"},
      {"", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(SpokenText::from(row.reply), row.spoken);
  }
}

TEST(SpokenTextTest, CutsLongRepliesAfterTheirLastSentence) {
  EXPECT_EQ(SpokenText::longest, 700u);
  struct Case {
    const char* name;
    std::string reply;
    std::string spoken;
  };
  // 650 characters with the full stop last. With 51 more the reply has 701, one over the limit,
  // and is cut back to the stop.
  const std::string sentence650 = std::string(649, 'a') + ".";
  const Case cases[] = {
      {"exactly 700 characters stay whole", std::string(699, 'a') + "!",
       std::string(699, 'a') + "!"},
      {"701 characters, a full stop at 650", sentence650 + std::string(51, 'b'),
       sentence650 + kMore},
      {"question mark and exclamation mark count",
       std::string(300, 'a') + "? " + std::string(100, 'b') + "! " + std::string(400, 'c'),
       std::string(300, 'a') + "? " + std::string(100, 'b') + "!" + kMore},
      {"no sentence mark in the first 700", std::string(900, 'x') + ".",
       std::string(700, 'x') + kMore},
      {"the mark just past 700 does not count", std::string(700, 'x') + ".",
       std::string(700, 'x') + kMore},
      // characters, not bytes: 701 two-byte letters
      {"characters are counted, not bytes",
       std::string(20, 'a') + "." +
           [] {
             std::string many;
             // 21 characters before these 680 letters make 701, just one too many, although the
             // bytes number 1,381.
             for (int i = 0; i < 680; ++i)
               many += "\u00e9";
             return many;
           }(),
       std::string(20, 'a') + "." + kMore},
      // brackets that never close are read in one pass, however many there are
      {"a long run of opening brackets", std::string(200'000, '['), std::string(700, '[') + kMore},
      {"a long run of unfinished links",
       [] {
         std::string many;
         for (int i = 0; i < 50'000; ++i)
           many += "[a](";
         return many;
       }(),
       [] {
         std::string many;
         // 175 * 4 characters = 700: without a sentence mark the cut falls exactly at the limit.
         for (int i = 0; i < 175; ++i)
           many += "[a](";
         return many + kMore;
       }()},
      {"a decomposed letter is one character",
       [] {
         std::string many;
         // 700 letters of two code points each are exactly at the limit, so nothing is cut.
         for (int i = 0; i < 700; ++i)
           many += "e\u0301";
         return many;
       }(),
       [] {
         std::string many;
         for (int i = 0; i < 700; ++i)
           many += "e\u0301";
         return many;
       }()},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SpokenText::from(row.reply), row.spoken);
  }
}

// The shaping written out with ICU's regular expressions for every step, for short texts only
// (a backtracking matcher is quadratic on the link pattern).
std::string shapedWithRegularExpressions(const std::string& reply) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(reply);
  const std::pair<const char*, const char*> steps[] = {
      {R"(\[([^\]]+)\]\([^)]+\))", "$1"},
      {R"(https?://\S+)", "a link"},
      {"[*_#`>|]", ""},
      {R"(\s+)", " "},
  };
  for (const auto& [pattern, replacement] : steps) {
    // Reset for each step, since ICU calls do nothing once the status holds an error.
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), text, 0, status);
    text = matcher.replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
  }
  std::string result;
  text.toUTF8String(result);
  size_t first = result.find_first_not_of(" \t");
  // Without this check substr would throw on a text that is empty or blank.
  if (first == std::string::npos)
    return "";
  return result.substr(first, result.find_last_not_of(" \t") - first + 1);
}

TEST(SpokenTextTest, LinksReadLikeThePatternOnRandomTexts) {
  // Only brackets, letters and whitespace, so that links, near-links and line breaks come up
  // often.
  const char alphabet[] = "[]()ab \n";
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 random(7);
  // sizeof counts the closing null, so the last valid index is sizeof - 2, here 7.
  std::uniform_int_distribution<size_t> letter(0, sizeof alphabet - 2);
  // At most 24 characters, far below the cut, which the regular expression version does not do.
  std::uniform_int_distribution<size_t> length(0, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string reply;
    for (size_t n = length(random); n > 0; --n)
      reply += alphabet[letter(random)];
    ASSERT_EQ(SpokenText::from(reply), shapedWithRegularExpressions(reply)) << reply;
  }
}

}  // namespace
}  // namespace launcher
