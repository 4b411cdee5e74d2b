/*
 * Checks the choice of a subnet that overlaps none of the given routes. The expected values also
 * fix the order of preference: the 192.168 candidates from 64 upwards, then those from 10.250.0.0.
 */
#include "runtime/network/SubnetChoice.h"

#include <gtest/gtest.h>

namespace runtime {
namespace {

// Each text must parse, since the result is dereferenced unchecked.
std::vector<Ipv4Subnet> subnets(std::initializer_list<const char*> texts) {
  std::vector<Ipv4Subnet> result;
  for (const char* text : texts) {
    result.push_back(*Ipv4Subnet::parse(text));
  }
  return result;
}

TEST(SubnetChoiceTest, TakesTheFirstCandidateThatClashesWithNoRoute) {
  struct Case {
    std::vector<Ipv4Subnet> routes;
    const char* expected;
  };
  // In the fifth case the /23 covers 192.168.64 and 65 and the next route covers 66, so 67 is the
  // first one free. A single address inside a candidate is enough to rule it out.
  const Case cases[] = {
      {{}, "192.168.64.0/24"},
      {subnets({"192.0.2.0/24", "127.0.0.0/8", "127.0.0.1"}), "192.168.64.0/24"},
      {subnets({"192.168.64.0/24"}), "192.168.65.0/24"},
      {subnets({"192.168.64.17"}), "192.168.65.0/24"},
      {subnets({"192.168.64.0/23", "192.168.66.0/24"}), "192.168.67.0/24"},
      {subnets({"192.168.0.0/16"}), "10.250.0.0/24"},
      {subnets({"192.168.0.0/16", "10.250.0.0/24"}), "10.250.1.0/24"},
  };
  for (const Case& c : cases) {
    auto chosen = chooseSubnet(c.routes);
    ASSERT_TRUE(chosen) << c.expected;
    EXPECT_EQ(chosen->text(), c.expected);
  }
}

TEST(SubnetChoiceTest, NothingWhenEveryCandidateClashes) {
  EXPECT_EQ(chooseSubnet(subnets({"192.168.0.0/16", "10.0.0.0/8"})), std::nullopt);
}

TEST(SubnetChoiceTest, CandidatesArePrivateDistinctSlash24s) {
  auto candidates = candidateSubnets();
  auto private192 = *Ipv4Subnet::parse("192.168.0.0/16");
  auto private10 = *Ipv4Subnet::parse("10.0.0.0/8");
  for (size_t i = 0; i < candidates.size(); ++i) {
    EXPECT_EQ(candidates[i].prefix, 24);
    // As the prefix is 24, longer than 16 and 8, overlapping one of these blocks means lying
    // wholly inside it.
    EXPECT_TRUE(private192.overlaps(candidates[i]) || private10.overlaps(candidates[i]))
        << candidates[i].text();
    // Comparing only with earlier candidates covers each pair once and never compares a subnet
    // with itself.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(candidates[i].overlaps(candidates[j])) << candidates[i].text();
    }
  }
}

}  // namespace
}  // namespace runtime
