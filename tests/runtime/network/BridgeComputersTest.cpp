// Computers in real microVMs on the bridge network, inside the test's own network namespace.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "DnsTestServer.h"
#include "NetworkComputers.h"
#include "NetworkNamespace.h"
#include "NetworkPeers.h"
#include "runtime/Error.h"
#include "runtime/network/BridgeLinks.h"
#include "runtime/network/BridgeNetwork.h"
#include "runtime/process/HostCommand.h"
#include "tests/support/HostServer.h"

namespace runtime {
namespace {

using testing::execIn;
using testing::NetworkComputers;
using testing::OutsideWorld;
using testsupport::HostServer;

// Holds two running computers that the tests of a suite share, since they are started once per
// suite. Tests therefore leave first_ and second_ running and remove whatever else they start, or
// the addresses expected by later tests would shift.
class BridgeComputersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the namespace or the guest pieces nothing is built and the pointers stay null. SetUp
    // checks the same two conditions before each test body, and the tear-down copes with the null
    // pointers.
    if (!testing::inOwnNetworkNamespace() || !testing::missingGuestPieces().empty()) {
      return;
    }
    folder_ = new testsupport::TemporaryFolder("orvane-bridge-dns");
    // dnsmasq reads its resolvers after giving up root, as nobody.
    std::filesystem::permissions(folder_->path(), std::filesystem::perms(0755));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // network below is given its path.
    std::ofstream(folder_->path() / "resolv.conf") << "nameserver 127.0.0.1\n";
    upstream_ = new testing::DnsTestServer(*parseIpv4("127.0.0.1"), 53, *parseIpv4("203.0.113.9"));
    BridgeNetworkOptions options;
    options.resolvConf = folder_->path() / "resolv.conf";
    computers_ = new NetworkComputers(std::make_shared<BridgeNetwork>(options));
    first_ = computers_->start(
        "first", [](ContainerConfig& config) { seenInConfiguration_ = config.interfaces; });
    second_ = computers_->start("second");
  }

  static void TearDownTestSuite() {
    // Both computers are stopped and let go before the NetworkComputers that started them is
    // deleted. The DNS server and the folder with resolv.conf go last, as the network was set up
    // to use them.
    for (auto* container : {&first_, &second_}) {
      if (*container) {
        (*container)->stop();
        container->reset();
      }
    }
    delete computers_;
    delete upstream_;
    delete folder_;
    // The pointers are cleared because a derived suite runs the same set-up and tear-down again on
    // these same static members.
    computers_ = nullptr;
    upstream_ = nullptr;
    folder_ = nullptr;
  }

  void SetUp() override {
    REQUIRE_OWN_NETWORK_NAMESPACE();
    if (std::string missing = testing::missingGuestPieces(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }

  static inline testsupport::TemporaryFolder* folder_ = nullptr;
  static inline testing::DnsTestServer* upstream_ = nullptr;
  static inline NetworkComputers* computers_ = nullptr;
  static inline std::shared_ptr<Container> first_;
  static inline std::shared_ptr<Container> second_;
  static inline std::vector<NetworkInterface> seenInConfiguration_;
};

TEST_F(BridgeComputersTest, TheConfigurationSeesTheAddressPrefixAndGatewayBeforehand) {
  // The first computer is judged by what its callback saw and the second by its configuration
  // after the start, so the address is checked at both moments.
  ASSERT_EQ(seenInConfiguration_.size(), 1u);
  EXPECT_EQ(seenInConfiguration_[0].address, "192.168.64.2/24");
  EXPECT_EQ(seenInConfiguration_[0].gateway, "192.168.64.1");
  ASSERT_EQ(second_->config().interfaces.size(), 1u);
  EXPECT_EQ(second_->config().interfaces[0].address, "192.168.64.3/24");
}

TEST_F(BridgeComputersTest, TheAgentSetsTheAddressAndTheDefaultRoute) {
  const struct {
    Container* computer;
    const char* address;
  } cases[] = {{first_.get(), "inet 192.168.64.2/24"}, {second_.get(), "inet 192.168.64.3/24"}};
  // These commands run inside the guest, so they show what was really set there and not just what
  // the configuration asked for.
  for (const auto& c : cases) {
    auto addresses = execIn(*c.computer, {"ip", "-4", "address", "show"});
    EXPECT_NE(addresses.out.find(c.address), std::string::npos) << addresses.out << addresses.err;
    auto routes = execIn(*c.computer, {"ip", "route"});
    EXPECT_NE(routes.out.find("default via 192.168.64.1"), std::string::npos) << routes.out;
  }
}

TEST_F(BridgeComputersTest, ComputersReachEachOtherAndTheGateway) {
  const struct {
    Container* from;
    const char* to;
  } cases[] = {{first_.get(), "192.168.64.3"},
               {second_.get(), "192.168.64.2"},
               {first_.get(), "192.168.64.1"},
               {second_.get(), "192.168.64.1"}};
  for (const auto& c : cases) {
    // One echo request with up to ten seconds for the reply. ping exits with 0 only if a reply
    // came.
    auto ping = execIn(*c.from, {"ping", "-c", "1", "-W", "10", c.to});
    EXPECT_EQ(ping.exitCode, 0) << c.to << "\n" << ping.out << ping.err;
  }
}

TEST_F(BridgeComputersTest, AComputerReachesAServiceOfTheHostFromItsOwnAddress) {
  // The server listens on the gateway address, which is the host's own end of the bridge. The peer
  // it records is the source address as it arrived, so a rewritten source would show up as
  // something other than .3.
  HostServer server("192.168.64.1", "from host");
  auto fetched =
      execIn(*second_, {"nc", "-w", "20", "192.168.64.1", std::to_string(server.port())});
  EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "from host");
  EXPECT_EQ(formatIpv4(server.peer()), "192.168.64.3") << "traffic on the bridge is not NATed";
}

TEST_F(BridgeComputersTest, OutboundTrafficLeavesWithTheHostsAddress) {
  OutsideWorld world;
  // The server is created in the outside namespace and used from here afterwards. That works
  // because a socket stays in the network namespace where it was opened.
  auto server =
      world.inside([] { return std::make_unique<HostServer>("198.51.100.2", "from outside"); });
  ASSERT_TRUE(server) << "no server in the outside namespace";
  auto fetched =
      execIn(*first_, {"nc", "-w", "20", "198.51.100.2", std::to_string(server->port())});
  EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "from outside");
  EXPECT_EQ(formatIpv4(server->peer()), "198.51.100.1") << "the computer's address left the host";
}

TEST_F(BridgeComputersTest, TheForwarderDoesNotServeTheHostsOtherNetworks) {
  OutsideWorld world;
  // Gives the outside a way to the computers' subnet through the host. Without this route the
  // question could not arrive at all, and the silence would prove nothing about the forwarder.
  world.run({"ip", "route", "add", "192.168.64.0/24", "via", "198.51.100.1"});
  auto fromOutside = world.inside([] {
    return std::make_unique<std::optional<std::vector<uint32_t>>>(
        testing::queryA(*parseIpv4("192.168.64.1"), 53, "files.example.test", 1500));
  });
  // There are two layers here: a null pointer means the question was never asked, while an empty
  // optional inside it means it was asked and got no answer. Only the second is the result wanted.
  ASSERT_TRUE(fromOutside) << "no question asked from outside";
  EXPECT_FALSE(fromOutside->has_value()) << "the forwarder answered a question from outside";
  // The same question from the host must be answered, otherwise a dead forwarder would pass the
  // check above.
  EXPECT_TRUE(testing::queryA(*parseIpv4("192.168.64.1"), 53, "files.example.test"))
      << "the host itself gets no answer";
}

TEST_F(BridgeComputersTest, NamesResolveInsideThroughTheForwarder) {
  auto resolvConf = execIn(*first_, {"cat", "/etc/resolv.conf"});
  EXPECT_NE(resolvConf.out.find("nameserver 192.168.64.1"), std::string::npos) << resolvConf.out;
  // The lookup goes from the guest to the forwarder on the gateway and from there to the suite's
  // DNS server on the host's loopback, whose fixed answer must come back.
  auto lookup = execIn(*first_, {"nslookup", "files.example.test"});
  EXPECT_EQ(lookup.exitCode, 0) << lookup.out << lookup.err;
  EXPECT_NE(lookup.out.find("203.0.113.9"), std::string::npos) << lookup.out << lookup.err;
}

TEST_F(BridgeComputersTest, AnAddressGoesToAnotherComputerOnlyAfterRelease) {
  auto third = computers_->start("third");
  // .2 and .3 belong to the shared computers, so the third gets .4, and its tap carries the same
  // last number.
  EXPECT_EQ(third->config().interfaces.at(0).address, "192.168.64.4/24");
  EXPECT_TRUE(linkExists("orvane-tap4"));
  third->stop();
  computers_->manager().remove("third");
  EXPECT_FALSE(linkExists("orvane-tap4")) << "removing the computer keeps its tap";
  computers_->manager().network().release("third");  // again: nothing to free

  auto fourth = computers_->start("fourth");
  // .4 is the lowest free address again after the removal. The ping then shows that the reused
  // address and its new tap carry traffic.
  EXPECT_EQ(fourth->config().interfaces.at(0).address, "192.168.64.4/24");
  auto ping = execIn(*fourth, {"ping", "-c", "1", "-W", "10", "192.168.64.2"});
  EXPECT_EQ(ping.exitCode, 0) << ping.out << ping.err;
  // Frees .4 and its tap, which other tests here expect to be unused.
  fourth->stop();
  computers_->manager().remove("fourth");
}

// As a suite of its own it runs the inherited set-up and tear-down again, so it gets a fresh
// network and a fresh pair of computers at .2 and .3.
class SharedFolderTest : public BridgeComputersTest {};

TEST_F(SharedFolderTest, FilesWrittenInsideKeepTheirOwnersInsideAndTheFoldersOwnerOutside) {
  testsupport::TemporaryFolder host("orvane-share");
  std::ofstream(host.path() / "from-host") << "host text";
  ::chmod(host.path().c_str(), 0777);
  auto computer = computers_->start("sharing", [&](ContainerConfig& config) {
    config.mounts.push_back({"virtiofs", host.path().string(), "/shared", {}});
  });

  auto read = execIn(*computer, {"cat", "/shared/from-host"});
  EXPECT_EQ(read.out, "host text") << read.err;
  auto byRoot = execIn(*computer, {"sh", "-c",
                                   "echo root text > /shared/by-root && mkdir "
                                   "/shared/made-inside"});
  EXPECT_EQ(byRoot.exitCode, 0) << byRoot.err;
  // Runs as user and group 1000, and the mode 640 lets the group read. The two differ from what
  // the host side must show further down.
  auto byAlice = execIn(
      *computer, {"sh", "-c", "echo alice text > /shared/by-alice && chmod 640 /shared/by-alice"},
      1000, 1000);
  EXPECT_EQ(byAlice.exitCode, 0) << byAlice.err;
  auto inside = execIn(*computer, {"stat", "-c", "%a %u %g", "/shared/by-alice"});
  EXPECT_EQ(inside.out, "640 1000 1000\n") << inside.err;
  // The computer is stopped before the host's view of the folder is examined.
  computer->stop();
  computers_->manager().remove("sharing");

  std::string line;
  std::getline(std::ifstream(host.path() / "by-root") >> std::ws, line);
  EXPECT_EQ(line, "root text");
  EXPECT_TRUE(std::filesystem::is_directory(host.path() / "made-inside"));

  // On the host every file belongs to the folder's owner and is its owner's alone.
  for (const char* file : {"by-root", "by-alice", "made-inside"}) {
    struct stat status {};
    ASSERT_EQ(::stat((host.path() / file).c_str(), &status), 0) << file;
    // This process made the folder, so its effective user is the folder's owner.
    EXPECT_EQ(status.st_uid, ::geteuid()) << file;
    // The mask 077 covers all rights of group and others. by-alice is 640 inside, so its group's
    // read right must not appear on the host.
    EXPECT_EQ(status.st_mode & 077, 0u) << file;
  }
}

TEST_F(SharedFolderTest, AHostFolderThatIsNotThereFailsTheStartNamingIt) {
  testsupport::TemporaryFolder host("orvane-share");
  std::ofstream(host.path() / "file") << "not a folder";
  const struct {
    std::string source;
    const char* problem;
  } cases[] = {
      {(host.path() / "missing").string(), "no such folder"},
      {(host.path() / "file").string(), "not a folder"},
      {"relative/folder", "not an absolute path"},
  };
  // All cases use the same identifier, so each failed computer is removed before the next start. A
  // third computer would get .4, which makes orvane-tap4 the tap that a failed start could leave
  // behind.
  for (const auto& c : cases) {
    try {
      computers_->start("bad-share", [&](ContainerConfig& config) {
        config.mounts.push_back({"virtiofs", c.source, "/shared", {}});
      });
      ADD_FAILURE() << "a computer started sharing " << c.source;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), "create container bad-share: share host folder \"" +
                                               c.source + "\" at \"/shared\": " + c.problem);
    }
    computers_->manager().remove("bad-share");
    EXPECT_FALSE(linkExists("orvane-tap4")) << "a failed start kept its tap";
  }
}

}  // namespace
}  // namespace runtime
