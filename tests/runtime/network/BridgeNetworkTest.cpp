/*
 * Runs the bridge network against the real kernel and reads the result back with ip, nft and DNS
 * questions, without starting any computer. Each test builds its own BridgeNetwork, often after
 * preparing the host with a leftover bridge, a clashing route or a forwarding setting, since
 * construction is where these are dealt with. The tests share one network namespace, so the
 * network must go at the end of each, and what a test changes by hand it has to put back unless
 * the network clears it away. Only one BridgeNetwork can exist there at a time.
 */
#include "runtime/network/BridgeNetwork.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "DnsTestServer.h"
#include "NetworkNamespace.h"
#include "runtime/Error.h"
#include "runtime/network/BridgeLinks.h"
#include "runtime/process/HostCommand.h"
#include "runtime/network/NatRules.h"

namespace runtime {
namespace {

using testing::run;

// ip prints a JSON array even for a single device, hence the at(0), which throws if the array is
// empty.
nlohmann::json linkInfo(const std::string& name) {
  return nlohmann::json::parse(run({"ip", "-json", "-details", "link", "show", "dev", name})).at(0);
}

std::vector<std::string> bridgeAddresses(const std::string& bridge) {
  std::vector<std::string> addresses;
  auto info = nlohmann::json::parse(run({"ip", "-json", "-4", "address", "show", "dev", bridge}));
  for (const auto& entry : info.at(0).at("addr_info")) {
    addresses.push_back(entry.at("local").get<std::string>() + "/" +
                        std::to_string(entry.at("prefixlen").get<int>()));
  }
  return addresses;
}

bool natTableExists() {
  // Judged by the exit code, since nft fails when asked to list a table that does not exist.
  return runCommand({"nft", "list", "table", "ip", natTableName}).exitCode == 0;
}

// Prepares only the folder and the options. The network itself is left to each test, because
// several must change the host before it is constructed.
class BridgeNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OWN_NETWORK_NAMESPACE();
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("orvane-network-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // The forwarder's upstream is the test's own DNS server on the namespace's loopback.
    options_.resolvConf = folder_ / "resolv.conf";
    std::ofstream(options_.resolvConf) << "nameserver 127.0.0.1\n";
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a failed clean-up
    // does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  BridgeNetworkOptions options_;
};

TEST_F(BridgeNetworkTest, MakesTheBridgeWithTheGatewayAndTheNatRules) {
  BridgeNetwork network(options_);
  EXPECT_EQ(network.subnet().text(), "192.168.64.0/24");
  EXPECT_EQ(formatIpv4(network.gateway()), "192.168.64.1");

  nlohmann::json bridge = linkInfo("orvane0");
  EXPECT_EQ(bridge["linkinfo"]["info_kind"], "bridge");
  EXPECT_NE(bridge["flags"].dump().find("\"UP\""), std::string::npos) << bridge["flags"];
  EXPECT_EQ(bridgeAddresses("orvane0"), std::vector<std::string>{"192.168.64.1/24"});

  std::string rules = run({"nft", "list", "table", "ip", natTableName});
  // The destination condition limits the rewriting to traffic that leaves the subnet, so computers
  // see each other's real addresses.
  EXPECT_NE(rules.find("ip saddr 192.168.64.0/24 ip daddr != 192.168.64.0/24 masquerade"),
            std::string::npos)
      << rules;
  EXPECT_NE(rules.find("iifname \"orvane0\" accept"), std::string::npos) << rules;
  // Packets for the gateway address are dropped unless they come in through loopback or the
  // bridge, which keeps the host's other networks away from what listens there.
  EXPECT_NE(rules.find("ip daddr 192.168.64.1 iifname != { \"lo\", \"orvane0\" } drop"),
            std::string::npos)
      << rules;
  EXPECT_TRUE(ipv4ForwardingEnabled());

  std::string description = network.description();
  for (const char* part : {"bridge network", "orvane0", "192.168.64.0/24", "192.168.64.1"}) {
    EXPECT_NE(description.find(part), std::string::npos) << description;
  }
}

TEST_F(BridgeNetworkTest, ComputersGetDifferentAddressesAndTheirOwnTapOnTheBridge) {
  BridgeNetwork network(options_);
  NetworkInterface first = network.allocate("0123456789abcdef");
  NetworkInterface second = network.allocate("fedcba9876543210");

  EXPECT_EQ(first.address, "192.168.64.2/24");
  EXPECT_EQ(second.address, "192.168.64.3/24");
  for (const NetworkInterface& interface : {first, second}) {
    EXPECT_EQ(interface.gateway, "192.168.64.1");
    EXPECT_EQ(interface.nameservers, std::vector<std::string>{"192.168.64.1"});
  }
  EXPECT_NE(first.macAddress, second.macAddress);
  // The tap is named after the last number of the address, here 2 for 192.168.64.2. script=no and
  // downscript=no keep QEMU from running its own interface scripts, as the tap is already attached
  // to the bridge.
  EXPECT_EQ(first.qemuNetdev, "tap,ifname=orvane-tap2,script=no,downscript=no");
  EXPECT_EQ(second.qemuNetdev, "tap,ifname=orvane-tap3,script=no,downscript=no");

  for (const char* tap : {"orvane-tap2", "orvane-tap3"}) {
    nlohmann::json info = linkInfo(tap);
    EXPECT_EQ(info["master"], "orvane0") << tap;
    EXPECT_EQ(info["linkinfo"]["info_kind"], "tun") << tap;
    EXPECT_EQ(info["linkinfo"]["info_data"]["type"], "tap") << tap;
    // The tap's owner may be printed as a number or as a name, so either the effective user's id
    // or "root" is accepted.
    EXPECT_EQ(info["linkinfo"]["info_data"]["user"].dump().find(std::to_string(::geteuid())) !=
                      std::string::npos ||
                  info["linkinfo"]["info_data"]["user"] == "root",
              true)
        << info["linkinfo"]["info_data"];
  }

  // Asking again with a known identifier must give back the same interface and not use up another
  // address.
  NetworkInterface again = network.allocate("0123456789abcdef");
  EXPECT_EQ(again.address, first.address);
  EXPECT_EQ(again.macAddress, first.macAddress);
  EXPECT_EQ(again.qemuNetdev, first.qemuNetdev);
}

TEST_F(BridgeNetworkTest, ReleaseDeletesTheTapAndIsIdempotent) {
  BridgeNetwork network(options_);
  network.allocate("a");
  network.allocate("b");
  network.release("a");
  EXPECT_FALSE(linkExists("orvane-tap2"));
  EXPECT_TRUE(linkExists("orvane-tap3"));
  // A second release, or one for an identifier that never had an address, must do nothing rather
  // than throw.
  EXPECT_NO_THROW(network.release("a"));
  EXPECT_NO_THROW(network.release("never-allocated"));
  // .2 is the lowest free address again, so "c" gets it, and a tap with the old name is made anew.
  EXPECT_EQ(network.allocate("c").address, "192.168.64.2/24") << "freed address reused";
  EXPECT_TRUE(linkExists("orvane-tap2"));
}

TEST_F(BridgeNetworkTest, AnAddressIsReusedOnlyAfterRelease) {
  BridgeNetwork network(options_);
  std::set<std::string> seen;
  // 253 computers take .2 to .254, all that a /24 has left beside the network, gateway and
  // broadcast addresses. Each of them also gets a real tap.
  for (int i = 0; i < 253; ++i) {
    std::string address = network.allocate("c" + std::to_string(i)).address;
    EXPECT_TRUE(seen.insert(address).second) << address << " given twice";
  }
  EXPECT_EQ(seen.count("192.168.64.1/24"), 0u) << "the gateway was given out";
  EXPECT_EQ(seen.count("192.168.64.255/24"), 0u) << "the broadcast address was given out";
  try {
    network.allocate("late");
    FAIL() << "a full subnet gave an address";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("every address of 192.168.64.0/24 is in use"),
              std::string::npos)
        << error.what();
  }
  network.release("c41");
  // "c0" got .2, so "c41" held .43, and that is the only address free. "late" was refused a moment
  // ago and must succeed now.
  EXPECT_EQ(network.allocate("late").address, "192.168.64.43/24");
  EXPECT_TRUE(linkExists("orvane-tap43"));
}

TEST_F(BridgeNetworkTest, EverythingGoesWhenTheNetworkGoes) {
  // Forwarding starts switched off, so the check at the end can tell whether the network put back
  // what it found.
  setIpv4Forwarding(false);
  {
    BridgeNetwork network(options_);
    network.allocate("a");
    network.allocate("b");
  }
  // The block above ended the network without releasing "a" and "b", so its destructor had to
  // remove their taps along with the bridge and the table.
  EXPECT_FALSE(linkExists("orvane0"));
  EXPECT_FALSE(linkExists("orvane-tap2"));
  EXPECT_FALSE(linkExists("orvane-tap3"));
  EXPECT_FALSE(natTableExists());
  EXPECT_FALSE(ipv4ForwardingEnabled()) << "forwarding was turned on for the computers only";
}

TEST_F(BridgeNetworkTest, ForwardingThatWasOnStaysOnAndOtherForwardingIsNotBlocked) {
  // With forwarding already on, the host may be routing for others, so the network must not add a
  // rule that drops everything else.
  setIpv4Forwarding(true);
  {
    BridgeNetwork network(options_);
    std::string rules = run({"nft", "list", "table", "ip", natTableName});
    // The pattern matches a rule that is nothing but "drop" on its own line. The gateway's rule
    // also ends in drop but has conditions before it, so it does not match.
    EXPECT_EQ(rules.find("\t\tdrop\n"), std::string::npos) << rules;
  }
  EXPECT_TRUE(ipv4ForwardingEnabled());
  setIpv4Forwarding(false);
  // Now forwarding was off beforehand, so the plain drop must be there: switching it on for the
  // computers should not make the host a router for others. The first network has already ended
  // with its block, as a second owner would be refused.
  BridgeNetwork network(options_);
  std::string rules = run({"nft", "list", "table", "ip", natTableName});
  EXPECT_NE(rules.find("\t\tdrop\n"), std::string::npos) << rules;
}

TEST_F(BridgeNetworkTest, LeftoversOfAnEarlierRunAreReplaced) {
  // Builds by hand what a killed run could leave: the bridge with its address, a tap attached to
  // it and a table of the same name with a chain that drops all forwarded traffic.
  run({"ip", "link", "add", "name", "orvane0", "type", "bridge"});
  run({"ip", "address", "add", "192.168.64.1/24", "dev", "orvane0"});
  run({"ip", "tuntap", "add", "dev", "orvane-tap7", "mode", "tap"});
  run({"ip", "link", "set", "dev", "orvane-tap7", "master", "orvane0"});
  run({"nft", "-f", "-"},
      std::string("table ip ") + natTableName +
          " {\n chain stale {\n type filter hook forward priority 0;\n drop\n }\n}\n");

  BridgeNetwork network(options_);
  EXPECT_EQ(network.subnet().text(), "192.168.64.0/24") << "the old bridge's route is no clash";
  // This network never gave out .7, so it cannot know the tap from its own allocations and has to
  // find it on the host.
  EXPECT_FALSE(linkExists("orvane-tap7"));
  EXPECT_EQ(bridgeAddresses("orvane0"), std::vector<std::string>{"192.168.64.1/24"});
  std::string rules = run({"nft", "list", "table", "ip", natTableName});
  // The chain's name serves as a marker: the old table must be replaced, not added to, or its drop
  // would still stop the computers' traffic.
  EXPECT_EQ(rules.find("stale"), std::string::npos) << rules;
  EXPECT_NE(rules.find("masquerade"), std::string::npos) << rules;
  EXPECT_EQ(network.allocate("x").address, "192.168.64.2/24");
}

TEST_F(BridgeNetworkTest, AForwarderLeftByAKilledRunIsEndedAndReplaced) {
  // dnsmasq outlives a service killed outright and keeps the gateway's DNS port.
  run({"ip", "link", "add", "name", "orvane0", "type", "bridge"});
  // The address must exist before dnsmasq starts, because it is told to bind to exactly this one.
  run({"ip", "address", "add", "192.168.64.1/24", "dev", "orvane0"});
  auto dnsmasq = findProgram("dnsmasq");
  ASSERT_TRUE(dnsmasq);
  std::vector<std::string> arguments = {dnsmasq->string(),
                                        "--keep-in-foreground",
                                        "--conf-file=/dev/null",
                                        "--pid-file",
                                        "--bind-interfaces",
                                        "--listen-address=192.168.64.1",
                                        "--port=53",
                                        "--resolv-file=" + options_.resolvConf.string()};
  pid_t stale = ::fork();
  if (stale == 0) {
    // The pointers refer to the child's own copy of the arguments, which lives until execv
    // replaces the process. The null at the end is how execv finds the end of the list.
    std::vector<char*> argv;
    for (auto& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // DNS servers take TCP connections on port 53 as well, so a connection that succeeds shows the
  // forwarder is up without sending a question.
  auto listening = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in gateway{};
    gateway.sin_family = AF_INET;
    gateway.sin_port = htons(53);
    gateway.sin_addr.s_addr = htonl(*parseIpv4("192.168.64.1"));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&gateway), sizeof gateway) == 0;
    ::close(fd);
    return connected;
  };
  // Polls every 25 ms for at most 200 tries, about five seconds of waiting. Going on before the
  // port is taken would leave the network with nothing to replace.
  for (int tries = 0; tries < 200 && !listening(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(listening()) << "the stand-in for the stale forwarder did not start";

  BridgeNetwork network(options_);
  int status = 0;
  // The stale process is a child of this test, so it can be collected even after something else
  // ended it. WNOHANG returns its id if it has ended and 0 if it still runs, so it must be gone by
  // the time the constructor returns.
  pid_t ended = ::waitpid(stale, &status, WNOHANG);
  // Ends and collects a process that survived, so that a failure here does not keep the DNS port
  // taken for later tests.
  if (ended != stale) {
    ::kill(stale, SIGKILL);
    ::waitpid(stale, &status, 0);
  }
  EXPECT_EQ(ended, stale) << "the stale forwarder still runs";
  EXPECT_NE(network.description().find("DNS forwarder at 192.168.64.1"), std::string::npos)
      << network.description();
}

TEST_F(BridgeNetworkTest, TheSubnetAvoidsTheHostsRoutes) {
  run({"ip", "link", "add", "name", "clash0", "type", "bridge"});
  run({"ip", "link", "set", "dev", "clash0", "up"});
  run({"ip", "address", "add", "192.168.64.9/24", "dev", "clash0"});
  run({"ip", "route", "add", "192.168.65.0/24", "dev", "clash0", "table", "100"});
  {
    BridgeNetwork network(options_);
    EXPECT_EQ(network.subnet().text(), "192.168.66.0/24");
    EXPECT_EQ(network.allocate("a").address, "192.168.66.2/24");
    EXPECT_EQ(network.allocate("a").gateway, "192.168.66.1");
  }
  run({"ip", "link", "delete", "dev", "clash0"});
  run({"ip", "route", "flush", "table", "100"});
}

TEST_F(BridgeNetworkTest, OneOwnerPerNetworkNamespace) {
  BridgeNetwork first(options_);
  try {
    // The constructor must refuse before it clears leftovers, or it would take the running
    // network's bridge for one of them. The checks after the catch show that the first network is
    // still whole and usable.
    BridgeNetwork second(options_);
    FAIL() << "two owners of the same bridge network";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "set up bridge network: another process runs the bridge network of this "
                 "network namespace");
  }
  EXPECT_TRUE(linkExists("orvane0")) << "the refused second owner removed the first's bridge";
  EXPECT_EQ(first.allocate("a").address, "192.168.64.2/24");
}

TEST_F(BridgeNetworkTest, TheForwarderOnTheGatewayAnswersThroughTheHostsResolvers) {
  uint32_t upstreamAnswer = *parseIpv4("203.0.113.9");
  testing::DnsTestServer upstream(*parseIpv4("127.0.0.1"), 53, upstreamAnswer);
  BridgeNetwork network(options_);
  EXPECT_NE(network.description().find("DNS forwarder at 192.168.64.1"), std::string::npos)
      << network.description();
  auto answer = testing::queryA(network.gateway(), 53, "files.example.test");
  ASSERT_TRUE(answer) << "no answer from the forwarder";
  EXPECT_EQ(*answer, std::vector<uint32_t>{upstreamAnswer});
  // Shows that the answer really came through the upstream server. The forwarder may ask more than
  // once, so only a minimum is checked.
  EXPECT_GE(upstream.questions(), 1);
}

// With loopback down a connection to one of the host's own addresses is never answered; the
// check that the forwarder listens must give up within its few seconds rather than wait for the
// kernel's minutes of retries. The network then goes without its forwarder and says why.
TEST_F(BridgeNetworkTest, WithLoopbackDownTheSetUpEndsPromptly) {
  run({"ip", "link", "set", "lo", "down"});
  // Runs on a thread of its own so that this one can time it. Description and error message come
  // back as the same kind of string, because either outcome is acceptable as long as it mentions
  // DNS.
  auto setUp = std::async(std::launch::async, [this]() -> std::string {
    try {
      return BridgeNetwork(options_).description();
    } catch (const Error& error) {
      return error.what();
    }
  });
  // Generous for a loaded machine; the stall this guards against lasted over two minutes.
  bool ended = setUp.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Not an assertion that ends the test, since loopback must be brought up again below even when
  // the set-up was too slow.
  EXPECT_TRUE(ended) << "the bridge network's set-up still waits after 60 s";
  // get waits for the set-up to finish, so loopback stays down for its whole length.
  std::string outcome = setUp.get();
  run({"ip", "link", "set", "lo", "up"});
  EXPECT_NE(outcome.find("DNS"), std::string::npos) << outcome;
}

TEST(HostNameserversTest, KeepsTheIpv4ServersAComputerCanReach) {
  auto file = std::filesystem::temp_directory_path() /
              ("orvane-resolv-" + std::to_string(::getpid()) + ".conf");
  std::ofstream(file) << "# comment\nsearch example.test\nnameserver 127.0.0.53\n"
                         "nameserver 192.0.2.53\nnameserver 2001:db8::1\n"
                         "nameserver   198.51.100.7  \noptions edns0\n";
  EXPECT_EQ(hostNameservers(file), (std::vector<std::string>{"192.0.2.53", "198.51.100.7"}));
  std::filesystem::remove(file);
  // A file that does not exist gives an empty list, not an error.
  EXPECT_TRUE(hostNameservers(file).empty());
}

}  // namespace
}  // namespace runtime
