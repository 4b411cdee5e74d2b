/*
 * Builds the nftables script for the bridge network, feeds it to nft on standard input, and reads
 * or sets the kernel's IPv4 forwarding switch. Installing and removing share the
 * declare-then-delete opening, so both work whether or not the table is there.
 */
#include "runtime/network/NatRules.h"

#include <fstream>

#include "runtime/Error.h"
#include "runtime/process/HostCommand.h"

namespace runtime {

namespace {

constexpr const char* forwardingFile = "/proc/sys/net/ipv4/ip_forward";

}  // namespace

std::string natRulesScript(const NatRulesPlan& plan) {
  std::string table = std::string("ip ") + natTableName;
  std::string subnet = plan.subnet.text();
  std::string bridge = "\"" + plan.bridge + "\"";
  std::string script;
  // Declaring the table first makes the delete succeed when there is none yet.
  script += "table " + table + "\n";
  script += "delete table " + table + "\n";
  script += "table " + table + " {\n";
  script += "  chain postrouting {\n";
  script += "    type nat hook postrouting priority srcnat; policy accept;\n";
  // Traffic between computers stays within the subnet and keeps its real source address; only what
  // leaves is masqueraded.
  script += "    ip saddr " + subnet + " ip daddr != " + subnet + " masquerade\n";
  script += "  }\n";
  script += "  chain input {\n";
  script += "    type filter hook input priority filter; policy accept;\n";
  // Loopback is let in because the host's own packets to its bridge address arrive on lo.
  script +=
      "    ip daddr " + formatIpv4(plan.gateway) + " iifname != { " + bridge + ", \"lo\" } drop\n";
  script += "  }\n";
  script += "  chain forward {\n";
  script += "    type filter hook forward priority filter; policy accept;\n";
  // The way out may have a smaller MTU than the bridge; clamping keeps TCP working over it.
  script +=
      "    iifname " + bridge + " tcp flags syn / syn,rst tcp option maxseg size set rt mtu\n";
  // The order of these rules matters: anything from the bridge passes, then answers towards it,
  // and only then is the rest towards it dropped.
  script += "    iifname " + bridge + " accept\n";
  script += "    oifname " + bridge + " ct state established,related accept\n";
  script += "    oifname " + bridge + " drop\n";
  // Comes after the accepts, so it catches only packets that have nothing to do with the bridge.
  if (plan.forwardComputersOnly) {
    script += "    drop\n";
  }
  script += "  }\n";
  script += "}\n";
  return script;
}

void installNatRules(const NatRulesPlan& plan) {
  runChecked(std::string("install nftables table ") + natTableName, {"nft", "-f", "-"},
             natRulesScript(plan));
}

void removeNatRules() {
  std::string table = std::string("ip ") + natTableName;
  runChecked(std::string("remove nftables table ") + natTableName, {"nft", "-f", "-"},
             "table " + table + "\ndelete table " + table + "\n");
}

bool ipv4ForwardingEnabled() {
  std::ifstream file(forwardingFile);
  // Stays '0' when the file cannot be read, which then counts as forwarding off.
  char value = '0';
  file >> value;
  return value == '1';
}

void setIpv4Forwarding(bool enabled) {
  std::ofstream file(forwardingFile);
  file << (enabled ? "1\n" : "0\n");
  // The stream buffers the text, so a refused write shows in its state only after the flush.
  file.flush();
  if (!file) {
    throw Error(std::string(enabled ? "enable" : "disable") + " IPv4 forwarding: cannot write " +
                forwardingFile);
  }
}

}  // namespace runtime
