#include "runtime/network/UserModeNetwork.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace runtime {
namespace {

TEST(UserModeNetworkTest, GivesEveryComputerTheUserModeAddressAndGateway) {
  UserModeNetwork network;
  for (const char* id : {"a", "0123456789abcdef", "web"}) {
    NetworkInterface interface = network.allocate(id);
    EXPECT_EQ(interface.address, "10.0.2.15/24") << id;
    EXPECT_EQ(interface.ipv4(), "10.0.2.15") << id;
    EXPECT_EQ(interface.gateway, "10.0.2.2") << id;
    EXPECT_EQ(interface.nameservers, std::vector<std::string>{"10.0.2.3"}) << id;
    EXPECT_EQ(interface.qemuNetdev.rfind("user,", 0), 0u) << interface.qemuNetdev;
    EXPECT_NE(interface.qemuNetdev.find("host=10.0.2.2"), std::string::npos);
  }
}

TEST(UserModeNetworkTest, MacAddressesAreLocallyAdministeredUnicastAndStablePerIdentifier) {
  std::regex form("02(:[0-9a-f]{2}){5}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = "computer" + std::to_string(i);
    std::string mac = UserModeNetwork().allocate(id).macAddress;
    EXPECT_TRUE(std::regex_match(mac, form)) << mac;
    EXPECT_EQ(UserModeNetwork().allocate(id).macAddress, mac) << "another network, same id";
    seen.insert(mac);
  }
  EXPECT_EQ(seen.size(), 200u) << "identifiers share MAC addresses";
}

TEST(UserModeNetworkTest, AllocateAndReleaseAreIdempotent) {
  UserModeNetwork network;
  NetworkInterface first = network.allocate("x");
  NetworkInterface again = network.allocate("x");
  EXPECT_EQ(first.macAddress, again.macAddress);
  EXPECT_EQ(network.allocationCount(), 1u);
  network.allocate("y");
  EXPECT_EQ(network.allocationCount(), 2u);
  network.release("x");
  network.release("x");
  network.release("never-allocated");
  EXPECT_EQ(network.allocationCount(), 1u);
  network.release("y");
  EXPECT_EQ(network.allocationCount(), 0u);
}

TEST(UserModeNetworkTest, ConcurrentAllocationsAndReleasesKeepOneEntryPerIdentifier) {
  UserModeNetwork network;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&network, t] {
      for (int i = 0; i < 500; ++i) {
        std::string id = "c" + std::to_string(i % 50);
        if ((i + t) % 3 == 0) {
          network.release(id);
        } else {
          network.allocate(id);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_LE(network.allocationCount(), 50u);
  for (int i = 0; i < 50; ++i) {
    network.allocate("c" + std::to_string(i));
  }
  EXPECT_EQ(network.allocationCount(), 50u);
}

TEST(UserModeNetworkTest, DescriptionSaysWhichNetworkIsInUse) {
  std::string text = UserModeNetwork().description();
  EXPECT_NE(text.find("user-mode"), std::string::npos) << text;
  EXPECT_NE(text.find("10.0.2.15"), std::string::npos) << text;
}

}  // namespace
}  // namespace runtime
