#pragma once

// A DNS forwarder for the computers: dnsmasq listening on the gateway address only, answering
// from the host's /etc/hosts and passing every other question to the host's resolvers, which
// are often on the host's loopback (a local stub resolver) where a computer cannot reach them.
// No DHCP: the guest agent sets the addresses.
//
// dnsmasq drops to an unprivileged user, which clears the death signal a child gets when the
// service dies; so it runs in a PID namespace of its own whose keeper does get it, and the
// forwarder ends with the service even when the service is killed outright. A forwarder left by
// an older service (or one started where no namespace can be made) is ended by the next owner of
// the network namespace with endLeftovers() before it starts its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace runtime {

class DnsForwarder {
 public:
  // Starts dnsmasq on `listenAddress` (port 53, UDP and TCP) with the resolvers of `resolvConf`
  // and returns once it answers. Throws runtime::Error when dnsmasq is missing, ends, or does not
  // answer within a few seconds.
  DnsForwarder(uint32_t listenAddress, const std::filesystem::path& resolvConf);
  // Ends dnsmasq and waits for it.
  ~DnsForwarder();
  DnsForwarder(const DnsForwarder&) = delete;
  DnsForwarder& operator=(const DnsForwarder&) = delete;

  // True while dnsmasq runs.
  bool running() const;

  // Ends the forwarders that an earlier run of the service left in this network namespace.
  // Only the namespace's owner may call it: any forwarder of ours found here is then stale.
  static void endLeftovers();

 private:
  void stop();
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace runtime
