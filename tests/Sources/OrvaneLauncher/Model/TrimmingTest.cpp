#include "Sources/OrvaneLauncher/Model/Trimming.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// The filters keep line breaks at the ends; a question loses every kind of white space there.
TEST(TrimmingTest, FiltersTrimBlanksAndTabsAndQuestionsTrimAllWhiteSpace) {
  struct Case {
    std::string text;
    std::string blanksAndTabs;
    std::string whitespace;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t ", "", ""},
      {"  two words\t", "two words", "two words"},
      {"\nline\n", "\nline\n", "line"},
      {" \r\nline \n ", "\r\nline \n", "line"},
      {"\u00a0no-break\u00a0", "\u00a0no-break\u00a0", "no-break"},
      {"inner \t space", "inner \t space", "inner \t space"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(trimBlanksAndTabs(test.text), test.blanksAndTabs) << test.text;
    EXPECT_EQ(trimWhitespace(test.text), test.whitespace) << test.text;
  }
}

}  // namespace
}  // namespace launcher
