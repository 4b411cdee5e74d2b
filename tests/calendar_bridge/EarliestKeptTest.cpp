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

}  // namespace
}  // namespace calendar_bridge
