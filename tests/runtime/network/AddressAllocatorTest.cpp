/*
 * Checks the bookkeeping that hands out the addresses of one IPv4 subnet by identifier, using only
 * the allocator and no network devices. Each test builds its own allocator, so the expected
 * addresses count up from an empty pool whose first host is the gateway. The tests fill, empty and
 * refill that pool to pin down which address comes next and when a request must fail.
 */
#include "runtime/network/AddressAllocator.h"

#include <gtest/gtest.h>

#include <set>

#include "runtime/Error.h"

namespace runtime {
namespace {

Ipv4Subnet subnet(const char* text) {
  return *Ipv4Subnet::parse(text);
}
std::string text(uint32_t address) {
  return formatIpv4(address);
}

TEST(AddressAllocatorTest, GatewayIsTheFirstHostAndComputersFollow) {
  AddressAllocator addresses(subnet("192.168.64.0/24"));
  EXPECT_EQ(text(addresses.gateway()), "192.168.64.1");
  EXPECT_EQ(text(addresses.allocate("a")), "192.168.64.2");
  EXPECT_EQ(text(addresses.allocate("b")), "192.168.64.3");
  EXPECT_EQ(text(addresses.allocate("a")), "192.168.64.2") << "an identifier keeps its address";
  EXPECT_EQ(addresses.size(), 2u);
}

TEST(AddressAllocatorTest, ReleaseIsIdempotentAndFreesOnlyItsOwnAddress) {
  AddressAllocator addresses(subnet("192.168.64.0/24"));
  addresses.allocate("a");
  addresses.allocate("b");
  EXPECT_EQ(addresses.release("nobody"), std::nullopt);
  EXPECT_EQ(text(*addresses.release("a")), "192.168.64.2");
  EXPECT_EQ(addresses.release("a"), std::nullopt);
  EXPECT_EQ(addresses.addressOf("a"), std::nullopt);
  EXPECT_EQ(text(*addresses.addressOf("b")), "192.168.64.3");
}

TEST(AddressAllocatorTest, AnAddressIsReusedOnlyAfterItsRelease) {
  AddressAllocator addresses(subnet("10.9.8.0/24"));
  std::set<uint32_t> seen;
  // A /24 has 256 addresses. Without the network address, the gateway and the broadcast address
  // 253 remain, .2 to .254, so this loop fills the subnet exactly.
  for (int i = 0; i < 253; ++i) {
    uint32_t address = addresses.allocate("c" + std::to_string(i));
    EXPECT_TRUE(seen.insert(address).second) << text(address) << " given twice";
    EXPECT_NE(address, addresses.gateway());
    EXPECT_LT(address, addresses.subnet().broadcast());
  }
  try {
    addresses.allocate("one-too-many");
    FAIL() << "a full subnet gave an address";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "allocate an address for computer one-too-many: every address of "
                 "10.9.8.0/24 is in use");
  }
  // The address c100 gave back is now the only free one: "late" must get it, and the next request
  // must fail again.
  uint32_t freed = *addresses.release("c100");
  EXPECT_EQ(addresses.allocate("late"), freed);
  EXPECT_THROW(addresses.allocate("again"), Error);
}

TEST(AddressAllocatorTest, TakesTheLowestFreeAddress) {
  AddressAllocator addresses(subnet("192.168.64.0/24"));
  for (const char* id : {"a", "b", "c", "d"}) {
    addresses.allocate(id);
  }
  addresses.release("c");
  addresses.release("b");
  // "b" held .3 and "c" held .4. "c" was released first, yet .3 comes out first, so order of
  // release does not matter. "g" then skips .5, which "d" still holds.
  EXPECT_EQ(text(addresses.allocate("e")), "192.168.64.3");
  EXPECT_EQ(text(addresses.allocate("f")), "192.168.64.4");
  EXPECT_EQ(text(addresses.allocate("g")), "192.168.64.6");
}

TEST(AddressAllocatorTest, SmallSubnetsHoldWhatFitsAndTooSmallOnesAreRefused) {
  // A /30 has four addresses: .0 is the network, .1 the gateway and .3 the broadcast address,
  // which leaves .2 for a single computer.
  AddressAllocator tiny(subnet("192.168.64.0/30"));
  EXPECT_EQ(text(tiny.allocate("only")), "192.168.64.2");
  EXPECT_THROW(tiny.allocate("second"), Error);
  EXPECT_THROW(AddressAllocator(subnet("192.168.64.0/31")), Error);
  EXPECT_THROW(AddressAllocator(subnet("0.0.0.0/0")), Error);
}

}  // namespace
}  // namespace runtime
