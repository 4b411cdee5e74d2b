#include "Sources/LauncherCore/Fuzzy.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

struct ScoreCase {
  std::string query;
  std::string title;
  std::optional<std::int64_t> score;
};

TEST(FuzzyTest, Scores) {
  const ScoreCase cases[] = {
      {"sd", "Sleep Display", 33},
      {"quit", "Quit Launcher", 43},
      {"ch", "Clear Clipboard History", 32},
      {"ss", "System Settings", 23},  // greedy: the second s of System, not of Settings
      {"t r", "Sleep Display", std::nullopt},
      {"", "Sleep Display", 0},
      {"", "", 0},
      {" \t\n", "", 0},
      {"\u3000", "Terminal", 0},  // ideographic space is whitespace too
      {"a", "", std::nullopt},
      {"SAF", "safari", 23 + 7 + 7},
      {"saf", "Safari", 23 + 7 + 7},
      {"t r", "Terminal", 24},
      {"term", "Ter minal", 48},
      {"term", "Terminal", 44},
      {"terminals", "Terminal", std::nullopt},
      {"tx", "Terminal", std::nullopt},
      // the penalty: one point per full 8 characters that the title is longer than the query
      {"a", "a", 23},
      {"a", "abcdefgh", 23},
      {"a", "abcdefghi", 22},
      {"a", "abcdefghijklmnopq", 21},
      // word starts after punctuation and symbols, none after letters or digits
      {"b", "a-b", 11},
      {"b", "a.b", 11},
      {"b", "a/b", 11},
      {"b", "a_b", 11},
      {"b", "a+b", 11},
      {"b", "ab", 1},
      {"b", "1b", 1},
      {"b", "\u00e9b", 1},  // a non-ASCII letter is a letter
      {"b", "\u0663b", 1},  // ARABIC-INDIC DIGIT THREE is a number
      // characters are grapheme clusters, compared by canonical equivalence, case-free
      {"\u00e9", "Caf\u00e9", 1},
      {"e\u0301", "Caf\u00e9", 1},
      {"\u00c9", "Cafe\u0301", 1},
      {"e", "Caf\u00e9", std::nullopt},  // é is one character, not e plus a mark
      {"\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD Like", 23},
      {"\U0001F44D", "\U0001F44D\U0001F3FD Like", std::nullopt},
      {"\u00df", "Stra\u00dfe", 1},
      {"\u0130", "\u0130stanbul", 23},
      {"i", "\u0130stanbul", std::nullopt},  // default lower-casing keeps the dot: i + U+0307
      {"r", "a\r\nr", 11},                   // CR LF is one character and not a letter
  };
  for (const ScoreCase& row : cases) {
    SCOPED_TRACE("query \"" + row.query + "\" title \"" + row.title + "\"");
    EXPECT_EQ(Fuzzy::score(row.query, row.title), row.score);
  }
}

TEST(FuzzyTest, TheBestStartPositionWins) {
  // Starting at 0 loses the adjacency that the later start earns: a then b at 0 (22) and
  // b later (1) give 23, while the start at "ab" gives 11 + 7 = 18; the first is kept.
  EXPECT_EQ(Fuzzy::score("ab", "a xab"), 22 + 1 + 1 - 0);
  // The later start at a word start with an adjacent b (11 + 7) beats the first one (1 + 1).
  EXPECT_EQ(Fuzzy::score("ab", "xa-ab"), 11 + 7);
}

}  // namespace
}  // namespace launcher
