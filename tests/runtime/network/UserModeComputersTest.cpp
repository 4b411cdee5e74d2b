// Computers in real microVMs on the user-mode network, inside the test's own network namespace:
// its loopback stands for the host's, and a second namespace joined by a veth pair for the world
// outside. The test's own mounts give the host a resolver on its loopback, as systemd-resolved
// or a local dnsmasq do.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DnsTestServer.h"
#include "NetworkComputers.h"
#include "NetworkNamespace.h"
#include "NetworkPeers.h"
#include "runtime/network/Ipv4.h"
#include "runtime/network/UserModeNetwork.h"
#include "tests/support/FileContents.h"
#include "tests/support/HostServer.h"

namespace runtime {
namespace {

using testing::execIn;
using testing::NetworkComputers;
using testing::OutsideWorld;
using testsupport::HostServer;

// The slirp4netns processes this test program started.
int uplinkChildren() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state, parent;
    if (stat >> pid >> name >> state >> parent && name == "(slirp4netns)" && parent == self) {
      ++count;
    }
  }
  return count;
}

class UserModeComputersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::inOwnNetworkNamespace() || !testing::missingGuestPieces().empty()) {
      return;
    }
    world_ = new OutsideWorld();
    if (testing::inOwnMountNamespace()) {
      std::ofstream(folder_.path() / "resolv.conf") << "nameserver 127.0.0.1\n";
      resolverBound_ = ::mount((folder_.path() / "resolv.conf").c_str(), "/etc/resolv.conf",
                               nullptr, MS_BIND, nullptr) == 0;
    }
    resolver_ = new testing::DnsTestServer(*parseIpv4("127.0.0.1"), 53, *parseIpv4("203.0.113.7"));
    computers_ = new NetworkComputers(std::make_shared<UserModeNetwork>());
    computer_ = computers_->start("alone");
  }

  static void TearDownTestSuite() {
    if (computer_) {
      computer_->stop();
      computer_.reset();
    }
    delete computers_;
    delete resolver_;
    delete world_;
    computers_ = nullptr;
    resolver_ = nullptr;
    world_ = nullptr;
    if (resolverBound_) {
      ::umount2("/etc/resolv.conf", MNT_DETACH);
      resolverBound_ = false;
    }
  }

  void SetUp() override {
    REQUIRE_OWN_NETWORK_NAMESPACE();
    if (std::string missing = testing::missingGuestPieces(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }

  // A server of the world outside, at 198.51.100.2.
  static std::unique_ptr<HostServer> outsideServer(const std::string& reply) {
    auto server =
        world_->inside([&] { return std::make_unique<HostServer>("198.51.100.2", reply); });
    if (!server) {
      throw std::runtime_error("no server in the outside namespace");
    }
    return server;
  }

  static inline testsupport::TemporaryFolder folder_{"orvane-user-mode-computers"};
  static inline bool resolverBound_ = false;
  static inline OutsideWorld* world_ = nullptr;
  static inline testing::DnsTestServer* resolver_ = nullptr;
  static inline NetworkComputers* computers_ = nullptr;
  static inline std::shared_ptr<Container> computer_;
};

TEST_F(UserModeComputersTest, AComputerReachesTheWorldFromTheHostsAddress) {
  auto server = outsideServer("from outside");
  auto fetched =
      execIn(*computer_, {"nc", "-w", "20", "198.51.100.2", std::to_string(server->port())});
  EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "from outside");
  EXPECT_EQ(formatIpv4(server->peer()), "198.51.100.1");
}

TEST_F(UserModeComputersTest, AComputerReachesAResolverOutsideOverUdp) {
  auto outsideResolver = world_->inside([] {
    return std::make_unique<testing::DnsTestServer>(*parseIpv4("198.51.100.2"), 53,
                                                    *parseIpv4("203.0.113.8"));
  });
  ASSERT_TRUE(outsideResolver) << "no resolver in the outside namespace";
  auto lookup = execIn(*computer_, {"nslookup", "far.example.test", "198.51.100.2"});
  EXPECT_NE(lookup.out.find("203.0.113.8"), std::string::npos) << lookup.out << lookup.err;
}

TEST_F(UserModeComputersTest, AComputerResolvesThroughTheHostsLoopbackResolver) {
  if (!resolverBound_) {
    GTEST_SKIP() << "no mounts of our own to give the host a loopback resolver";
  }
  auto lookup = execIn(*computer_, {"nslookup", "files.example.test"});
  EXPECT_NE(lookup.out.find("203.0.113.7"), std::string::npos) << lookup.out << lookup.err;
  EXPECT_GT(resolver_->questions(), 0);
}

TEST_F(UserModeComputersTest, NoRouteLeadsToTheHostsLoopback) {
  // Root in a computer may send the loopback's own addresses out through the gateway, where
  // qemu's user-mode network connects to them as they are.
  auto rerouted = computers_->start("rerouted");
  // Its IPv6 address comes from the network's router advertisements, some seconds after boot;
  // one of the same prefix, set by hand, is there at once.
  auto routed = execIn(*rerouted, {"sh", "-c",
                                   "ip route del local 127.0.0.1 dev lo table local && "
                                   "ip route add 127.0.0.1/32 via 10.0.2.2 dev eth0 && "
                                   "echo 1 > /proc/sys/net/ipv4/conf/all/route_localnet && "
                                   "echo 1 > /proc/sys/net/ipv4/conf/eth0/route_localnet && "
                                   "echo 0 > /proc/sys/net/ipv6/conf/eth0/accept_dad && "
                                   "ip -6 addr add fec0::15/64 dev eth0 && "
                                   "ip route get 127.0.0.1"});
  ASSERT_NE(routed.out.find("via 10.0.2.2"), std::string::npos) << routed.out << routed.err;
  HostServer loopback("127.0.0.1", "from the host's loopback");
  HostServer loopback6("::1", "from the host's IPv6 loopback");
  struct Case {
    const char* address;
    HostServer& listener;
  };
  // The gateway, the DNS server (whose queries do reach the host's loopback resolver), the
  // loopback address itself and the IPv6 gateway.
  const Case cases[] = {{"10.0.2.2", loopback},
                        {"10.0.2.3", loopback},
                        {"127.0.0.1", loopback},
                        {"fec0::2", loopback6}};
  for (const Case& c : cases) {
    const int before = c.listener.connections();
    auto fetched =
        execIn(*rerouted, {"nc", "-w", "5", c.address, std::to_string(c.listener.port())});
    EXPECT_NE(fetched.exitCode, 0) << c.address;
    EXPECT_EQ(fetched.out, "") << c.address << ": a service bound to the host's loopback answered";
    // nc has given up by now: a connection that reached the listener was accepted before.
    EXPECT_EQ(c.listener.connections(), before) << c.address << " reached the host's loopback";
  }
  rerouted->stop();
  computers_->manager().remove("rerouted");
}

TEST_F(UserModeComputersTest, ManyShortExchangesAllComplete) {
  auto server = outsideServer("x");
  const std::string script =
      "ok=0; i=0; while [ $i -lt 200 ]; do "
      "[ \"$(nc -w 10 198.51.100.2 " +
      std::to_string(server->port()) +
      " </dev/null)\" = x ] && ok=$((ok+1)); i=$((i+1)); done; echo $ok";
  auto result = execIn(*computer_, {"sh", "-c", script});
  EXPECT_EQ(result.out, "200\n") << result.err;
  EXPECT_EQ(server->connections(), 200);
}

TEST_F(UserModeComputersTest, AComputerWritingAnotherUsersFolderKeepsItsNetwork) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root's qemu changes to the owner of a shared folder";
  }
  // qemu then changes to that user inside its own user namespace, which must know the user.
  testsupport::TemporaryFolder share("orvane-user-mode-share");
  constexpr uid_t owner = 65534;
  ASSERT_EQ(::chown(share.path().c_str(), owner, owner), 0);
  auto sharing = computers_->start("sharing", [&](ContainerConfig& config) {
    config.mounts.push_back({"virtiofs", share.path().string(), "/shared", {}});
  });
  auto server = outsideServer("from outside");
  auto result = execIn(
      *sharing, {"sh", "-c",
                 "nc -w 20 198.51.100.2 " + std::to_string(server->port()) + " > /shared/fetched"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(testsupport::readFile(share.path() / "fetched"), "from outside");
  struct stat info {};
  ASSERT_EQ(::stat((share.path() / "fetched").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner);
  sharing->stop();
  computers_->manager().remove("sharing");
}

TEST_F(UserModeComputersTest, TheWayOutEndsWithItsComputer) {
  EXPECT_EQ(uplinkChildren(), 1);
  auto second = computers_->start("second");
  EXPECT_EQ(uplinkChildren(), 2);
  second->stop();
  computers_->manager().remove("second");
  EXPECT_EQ(uplinkChildren(), 1) << "the stopped computer's slirp4netns still runs";
}

}  // namespace
}  // namespace runtime
