#include "calendar_bridge/EarliestKept.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace calendar_bridge {
namespace {

std::vector<std::string> keptValues(EarliestKept<int, std::string>& earliest) {
  std::vector<std::string> values;
  for (const auto& entry : earliest.kept()) {
    values.push_back(entry.value);
  }
  return values;
}

TEST(EarliestKeptTest, KeepsTheSmallestKeysWithTiesInTheOrderOffered) {
  const struct {
    const char* name;
    size_t most;
    std::vector<std::pair<int, std::string>> offered;
    std::vector<std::string> kept;
  } cases[] = {
      {"nothing offered", 3, {}, {}},
      {"fewer than kept", 3, {{5, "a"}, {1, "b"}}, {"b", "a"}},
      {"later smaller keys push out larger ones",
       2,
       {{5, "a"}, {4, "b"}, {3, "c"}, {9, "d"}},
       {"c", "b"}},
      {"ties stay in the order offered",
       4,
       {{2, "a"}, {1, "b"}, {2, "c"}, {1, "d"}},
       {"b", "d", "a", "c"}},
      // At the cut, the first offered of equal keys stays: a listing's answer is the store's
      // order among reminders due alike.
      {"ties at the cut keep the first offered", 2, {{1, "a"}, {1, "b"}, {1, "c"}}, {"a", "b"}},
      {"a tie with the last kept does not push it out",
       2,
       {{1, "a"}, {2, "b"}, {2, "c"}},
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EarliestKept<int, std::string> earliest(c.most);
    for (const auto& [key, value] : c.offered) {
      earliest.offer(key, std::string(value));
    }
    EXPECT_EQ(keptValues(earliest), c.kept);
    EXPECT_EQ(earliest.total(), c.offered.size());
  }
}

// Keepers filled on several threads and merged keep what one keeper offered everything keeps,
// as long as equal keys were all offered to the same keeper.
TEST(EarliestKeptTest, MergedKeepersKeepWhatOneWouldKeep) {
  // Keys are a file's place; the letters tell apart items of one file, which tie.
  const std::vector<std::pair<int, std::string>> offered = {
      {7, "a"}, {3, "b"}, {3, "c"}, {9, "d"}, {1, "e"}, {7, "f"}, {4, "g"}, {3, "h"}, {8, "i"}};
  const struct {
    const char* name;
    size_t most;
    std::vector<int> keeperOfKey;  // which of three keepers each key (0 to 9) goes to
  } cases[] = {
      {"all to one", 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"spread", 4, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
      {"the smallest last", 3, {2, 2, 1, 2, 1, 0, 0, 0, 1, 0}},
      {"fewer kept than one keeper holds", 1, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
      {"more kept than offered", 20, {0, 1, 2, 2, 1, 0, 0, 1, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EarliestKept<int, std::string> one(c.most);
    std::vector<EarliestKept<int, std::string>> keepers(3, EarliestKept<int, std::string>(c.most));
    for (const auto& [key, value] : offered) {
      one.offer(key, std::string(value));
      keepers[c.keeperOfKey[key]].offer(key, std::string(value));
    }
    EarliestKept<int, std::string> merged(c.most);
    for (auto& keeper : keepers) {
      merged.merge(std::move(keeper));
    }
    EXPECT_EQ(keptValues(merged), keptValues(one));
    EXPECT_EQ(merged.total(), offered.size());
  }
}

}  // namespace
}  // namespace calendar_bridge
