/*
 * Claims the network namespace, clears an earlier run's leftovers, then builds the bridge, the NAT
 * table and the DNS forwarder. The constructor runs the set-up and the destructor the teardown,
 * which also follows a failed set-up. In between, allocate and release pair an address from the
 * allocator with a tap named after it, both under one mutex. The nameservers and the DNS note are
 * written during construction only, so they are read later without the lock.
 */
#include "runtime/network/BridgeNetwork.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "runtime/Error.h"
#include "runtime/network/BridgeLinks.h"
#include "runtime/network/DnsForwarder.h"
#include "runtime/network/MacAddress.h"
#include "runtime/network/NatRules.h"
#include "runtime/network/SubnetChoice.h"

namespace runtime {

namespace {

constexpr char ownerSocketName[] = "orvane-computers/bridge-network";

// Binds the namespace's abstract owner socket; -1 when another process holds it.
int claimNamespace() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw systemError("claim the network namespace: socket");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A leading zero byte puts the name in the abstract namespace of this network namespace.
  std::memcpy(address.sun_path + 1, ownerSocketName, sizeof ownerSocketName - 1);
  // The length counts the leading zero byte and the name without its terminator, which together
  // make sizeof ownerSocketName. Abstract names are compared over their whole length, so another
  // length would be another name.
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + sizeof ownerSocketName);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) {
      return -1;
    }
    throw systemError("claim the network namespace: bind", error);
  }
  return fd;
}

}  // namespace

std::vector<std::string> hostNameservers(const std::filesystem::path& resolvConf) {
  std::ifstream file(resolvConf);
  std::vector<std::string> servers;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    words >> keyword >> address;
    auto parsed = parseIpv4(address);
    if (keyword == "nameserver" && parsed && (*parsed >> 24) != 127) {
      servers.push_back(address);
    }
  }
  return servers;
}

BridgeNetwork::BridgeNetwork(BridgeNetworkOptions options) : options_(std::move(options)) {
  ownerSocket_ = claimNamespace();
  if (ownerSocket_ < 0) {
    throw Error(
        "set up bridge network: another process runs the bridge network of this "
        "network namespace");
  }
  try {
    setUp();
  } catch (const Error& error) {
    // A constructor that throws gets no destructor call, so what was made so far is removed here.
    tearDown();
    throw Error(std::string("set up bridge network: ") + error.what());
  }
}

BridgeNetwork::~BridgeNetwork() {
  tearDown();
}

void BridgeNetwork::setUp() {
  // The owner socket says no other run of the service uses these: they are an earlier run's.
  for (const std::string& tap : linksNamed(options_.tapPrefix)) {
    deleteLink(tap);
  }
  // Must come before routedSubnets(): the old bridge's own route would otherwise make its subnet
  // look taken.
  deleteLink(options_.bridgeName);
  removeNatRules();
  DnsForwarder::endLeftovers();

  auto subnet = chooseSubnet(routedSubnets());
  if (!subnet) {
    throw Error("no free private subnet: every candidate clashes with a route of the host");
  }
  // gateway() and subnet() read the allocator, so it has to exist before the bridge, the rules and
  // the forwarder are made.
  addresses_ = std::make_unique<AddressAllocator>(*subnet);
  createBridge(options_.bridgeName, gateway(), *subnet);

  bool forwarding = ipv4ForwardingEnabled();
  // The table goes in before forwarding is turned on, so that the host does not route between its
  // other networks even for a moment. The last field asks for that restriction only when
  // forwarding was off.
  installNatRules({options_.bridgeName, *subnet, gateway(), !forwarding});
  rulesInstalled_ = true;
  if (!forwarding) {
    setIpv4Forwarding(true);
    forwardingTurnedOn_ = true;
  }

  // Without a forwarder the computers still resolve through the host's own resolvers when those
  // are reachable from them (not on the host's loopback).
  try {
    dns_ = std::make_unique<DnsForwarder>(gateway(), options_.resolvConf);
    nameservers_ = {formatIpv4(gateway())};
    dnsNote_ = "DNS forwarder at " + formatIpv4(gateway());
  } catch (const Error& error) {
    nameservers_ = hostNameservers(options_.resolvConf);
    dnsNote_ = std::string(error.what()) + "; DNS through the host's resolvers";
    for (const std::string& server : nameservers_) {
      dnsNote_ += " " + server;
    }
    if (nameservers_.empty()) {
      dnsNote_ += ": none reachable from the computers";
    }
  }
}

// Each step catches its own errors, so that one failure neither skips the rest nor leaves the
// destructor. The two flags limit the undoing of rules and forwarding to what this object changed.
void BridgeNetwork::tearDown() {
  dns_.reset();
  try {
    for (const std::string& tap : linksNamed(options_.tapPrefix)) {
      deleteLink(tap);
    }
  } catch (const Error&) {
  }
  try {
    deleteLink(options_.bridgeName);
  } catch (const Error&) {
  }
  if (rulesInstalled_) {
    try {
      removeNatRules();
    } catch (const Error&) {
    }
    rulesInstalled_ = false;
  }
  if (forwardingTurnedOn_) {
    try {
      setIpv4Forwarding(false);
    } catch (const Error&) {
    }
    forwardingTurnedOn_ = false;
  }
  // This comes last: once the socket is closed, another process may claim the namespace and start
  // making links of the same names.
  if (ownerSocket_ >= 0) {
    ::close(ownerSocket_);
    ownerSocket_ = -1;
  }
}

NetworkInterface BridgeNetwork::allocate(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  // Asked before allocate(), after which the identifier holds an address in any case. One that
  // already had an address keeps its tap, and only the returned description is built anew.
  bool held = addresses_->addressOf(containerId).has_value();
  uint32_t address = addresses_->allocate(containerId);
  std::string tap = tapNameFor(address);
  if (!held) {
    try {
      createTap(tap, options_.bridgeName, ::geteuid(), ::getegid());
    } catch (const Error& error) {
      // Otherwise the next call would find the address held and skip making the missing tap.
      addresses_->release(containerId);
      throw Error("allocate network interface of computer " + containerId + ": " + error.what());
    }
  }
  NetworkInterface interface;
  interface.address = formatIpv4(address) + "/" + std::to_string(subnet().prefix);
  interface.gateway = formatIpv4(gateway());
  interface.macAddress = macAddressFor(containerId);
  interface.qemuNetdev = "tap,ifname=" + tap + ",script=no,downscript=no";
  interface.nameservers = nameservers_;
  return interface;
}

void BridgeNetwork::release(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  auto address = addresses_->release(containerId);
  if (!address) {
    return;
  }
  // The address is free even when the tap resists: the next allocation replaces the tap.
  try {
    deleteLink(tapNameFor(*address));
  } catch (const Error& error) {
    throw Error("release network interface of computer " + containerId + ": " + error.what());
  }
}

std::string BridgeNetwork::description() const {
  return "bridge network: bridge " + options_.bridgeName + ", subnet " + subnet().text() +
         ", gateway " + formatIpv4(gateway()) + ", outbound NAT by nftables table " + natTableName +
         ", " + dnsNote_;
}

const Ipv4Subnet& BridgeNetwork::subnet() const {
  return addresses_->subnet();
}

uint32_t BridgeNetwork::gateway() const {
  return addresses_->gateway();
}

const std::string& BridgeNetwork::bridgeName() const {
  return options_.bridgeName;
}

std::string BridgeNetwork::tapNameFor(uint32_t address) const {
  return options_.tapPrefix + std::to_string(address - subnet().network);
}

const std::vector<std::string>& BridgeNetwork::nameservers() const {
  return nameservers_;
}

}  // namespace runtime
