/*
 * Checks comparison, normalisation and repair of UTF-8 text, including input that is not
 * well-formed. The repair tests count replacement characters, since one bad sequence may yield one
 * or several.
 */
#include "text/UnicodeText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "text/JsonText.h"

using namespace text;

TEST(CanonicallyEqual, ComparesByCanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("abc", "abc"));
  EXPECT_FALSE(canonicallyEqual("abc", "abd"));
  EXPECT_TRUE(canonicallyEqual("\u00c5", "A\u030a"));
  EXPECT_TRUE(canonicallyEqual("\u212b", "\u00c5"));  // the Angstrom sign is canonically Å
  EXPECT_FALSE(canonicallyEqual("\u00e9", "e"));
  EXPECT_FALSE(canonicallyEqual("\ufb01", "fi"));  // compatibility, not canonical, equivalence
}

TEST(CanonicalForm, ComposesAndRepairs) {
  EXPECT_EQ(canonicalForm("plain/ascii"), "plain/ascii");
  EXPECT_EQ(canonicalForm("cafe\u0301"), "caf\u00e9");
  EXPECT_EQ(canonicalForm("\u212b"), "\u00c5");
  // Bad bytes do not make normalisation fail; they come out as U+FFFD.
  EXPECT_EQ(canonicalForm("a\xFF"), "a\uFFFD");
}

TEST(RepairedUtf8, ReplacesEachBadSequenceAndKeepsGoodText) {
  // EF BF BD is U+FFFD in UTF-8. In the last three cases the second byte cannot follow the first,
  // so no two bytes form a valid start and each is replaced by itself: four bytes give four marks.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairedUtf8(c.bytes), c.text);
    EXPECT_NO_THROW(dumpJson(nlohmann::json(repairedUtf8(c.bytes))));
  }
  // The raw byte does make dumpJson throw, so the check in the loop passes because of the repair.
  EXPECT_THROW(dumpJson(nlohmann::json("a\xFF")), nlohmann::json::exception);
}

// A sequence cut short is one ill-formed subpart, replaced once.
TEST(RepairedUtf8, ReplacesATruncatedSequenceOnce) {
  // E2 82 begins a three-byte character that "b" cuts short. The literal is split because "b"
  // would otherwise be read as another hex digit of \x82.
  EXPECT_EQ(repairedUtf8("a\xE2\x82"
                         "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(repairedUtf8("\xF0\x9F\x99"), "\uFFFD");
  EXPECT_EQ(repairedUtf8(""), "");
}
