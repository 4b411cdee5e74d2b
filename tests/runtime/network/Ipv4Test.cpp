#include "runtime/network/Ipv4.h"

#include <gtest/gtest.h>

namespace runtime {
namespace {

TEST(Ipv4Test, ParsesDottedAddressesAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      {"192.168.64.3", 0xc0a84003u},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xffffffffu},
      {"10.0.2.15", 0x0a00020fu},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1..3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseIpv4(c.text), c.expected) << c.text;
    if (c.expected) {
      EXPECT_EQ(formatIpv4(*c.expected), c.text);
    }
  }
}

TEST(Ipv4Test, ParsesSubnetsClearingHostBits) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"192.168.64.0/24", "192.168.64.0/24"},
      {"192.168.64.77/24", "192.168.64.0/24"},
      {"10.1.2.3", "10.1.2.3/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"172.16.5.4/12", "172.16.0.0/12"},
      {"10.0.0.0/33", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/x", nullptr},
      {"default", nullptr},
  };
  for (const Case& c : cases) {
    auto subnet = Ipv4Subnet::parse(c.text);
    if (c.expected) {
      // Must stop the test here, since the next line dereferences the subnet.
      ASSERT_TRUE(subnet) << c.text;
      EXPECT_EQ(subnet->text(), c.expected);
    } else {
      EXPECT_FALSE(subnet) << c.text;
    }
  }
}

TEST(Ipv4Test, SubnetsOverlapWhenTheyShareAnAddress) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  };
  const Case cases[] = {
      {"192.168.64.0/24", "192.168.64.0/24", true},
      {"192.168.64.0/24", "192.168.64.200/32", true},
      {"192.168.64.0/24", "192.168.0.0/16", true},
      {"192.168.64.0/24", "0.0.0.0/0", true},
      {"192.168.64.0/24", "192.168.65.0/24", false},
      {"192.168.64.0/24", "192.168.63.255/32", false},
      {"192.168.64.0/24", "192.168.65.0/32", false},
      {"10.250.0.0/24", "10.0.0.0/8", true},
      {"10.250.0.0/24", "172.16.0.0/12", false},
  };
  for (const Case& c : cases) {
    auto a = *Ipv4Subnet::parse(c.a);
    auto b = *Ipv4Subnet::parse(c.b);
    // Overlap is symmetric, so each pair is tried both ways round.
    EXPECT_EQ(a.overlaps(b), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(b.overlaps(a), c.overlap) << c.b << " " << c.a;
  }
}

TEST(Ipv4Test, MaskAndBroadcastFollowThePrefix) {
  auto subnet = *Ipv4Subnet::parse("192.168.64.0/24");
  EXPECT_EQ(formatIpv4(subnet.broadcast()), "192.168.64.255");
  EXPECT_TRUE(subnet.contains(*parseIpv4("192.168.64.254")));
  EXPECT_FALSE(subnet.contains(*parseIpv4("192.168.65.1")));
  // Prefix 0 is the delicate end: shifting a 32-bit value by 32 is undefined in C++, so the mask
  // cannot come from a plain shift.
  EXPECT_EQ(Ipv4Subnet::parse("0.0.0.0/0")->mask(), 0u);
  EXPECT_EQ(Ipv4Subnet::parse("1.2.3.4/32")->mask(), 0xffffffffu);
}

}  // namespace
}  // namespace runtime
