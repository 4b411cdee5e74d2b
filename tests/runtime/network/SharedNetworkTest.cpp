/*
 * Checks which network makeSharedNetwork picks: a bridge when the process may administer the
 * network, otherwise QEMU's user-mode network. Both tests look at the concrete type, the line
 * written to stderr and the start of an allocated netdev.
 */
#include "runtime/network/SharedNetwork.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "NetworkNamespace.h"
#include "runtime/network/BridgeNetwork.h"
#include "runtime/network/UserModeNetwork.h"

namespace runtime {
namespace {

// Reads the current sets first, so that only one effective bit changes. CAP_NET_ADMIN is 12, so
// that is bit 12 of word 0.
void dropNetworkAdministration() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  ::syscall(SYS_capget, &header, data);
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  if (::syscall(SYS_capset, &header, data) != 0) {
    // Status 2 tells a failed setup apart from the 1 of a wrong network.
    std::exit(2);
  }
}

TEST(SharedNetworkTest, TakesTheBridgeWhenItMayAndSaysSoOnce) {
  REQUIRE_OWN_NETWORK_NAMESPACE();
  ::testing::internal::CaptureStderr();
  std::shared_ptr<Network> network = makeSharedNetwork();
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(dynamic_cast<BridgeNetwork*>(network.get()), nullptr) << said;
  EXPECT_EQ(said, "orvane-computers: network: " + network->description() + "\n");
  EXPECT_NE(network->allocate("a").qemuNetdev.find("tap,ifname=orvane-tap2"), std::string::npos);
}

TEST(SharedNetworkTest, FallsBackToTheUserModeNetworkWithoutTheRightToMakeABridge) {
  // This style runs the test program afresh for the child, so the lost capability and the exit
  // stay out of the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dropNetworkAdministration();
        std::shared_ptr<Network> network = makeSharedNetwork();
        bool userMode = dynamic_cast<UserModeNetwork*>(network.get()) != nullptr;
        std::exit(userMode && network->allocate("a").qemuNetdev.rfind("user,", 0) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^orvane-computers: network: qemu user-mode network: .*\\(no bridge network: no "
      "CAP_NET_ADMIN to make a bridge\\)\n$");
}

}  // namespace
}  // namespace runtime
