#include "runtime/network/BridgeLinks.h"

#include <net/if.h>

#include <nlohmann/json.hpp>

#include "runtime/Error.h"
#include "runtime/network/HostCommand.h"

namespace runtime {

bool linkExists(const std::string& name) {
  return ::if_nametoindex(name.c_str()) != 0;
}

std::vector<std::string> linksNamed(const std::string& prefix) {
  std::string text = runChecked("list network links", {"ip", "-json", "link", "show"});
  std::vector<std::string> names;
  try {
    for (const nlohmann::json& link : nlohmann::json::parse(text.empty() ? "[]" : text)) {
      std::string name = link.value("ifname", "");
      if (name.compare(0, prefix.size(), prefix) == 0) {
        names.push_back(name);
      }
    }
  } catch (const nlohmann::json::exception& error) {
    throw Error(std::string("list network links: unexpected output of ip: ") + error.what());
  }
  return names;
}

void createBridge(const std::string& name, uint32_t gateway, const Ipv4Subnet& subnet) {
  std::string address = formatIpv4(gateway) + "/" + std::to_string(subnet.prefix);
  // One batch, so that a failure names the step that failed.
  runChecked("create bridge " + name, {"ip", "-batch", "-"},
             "link add name " + name + " type bridge\n" + "address add " + address + " broadcast " +
                 formatIpv4(subnet.broadcast()) + " dev " + name + "\n" + "link set dev " + name +
                 " up\n");
}

void createTap(const std::string& name, const std::string& bridge, uid_t uid, gid_t gid) {
  deleteLink(name);
  runChecked("create tap " + name, {"ip", "-batch", "-"},
             "tuntap add dev " + name + " mode tap user " + std::to_string(uid) + " group " +
                 std::to_string(gid) + "\n" + "link set dev " + name + " master " + bridge + "\n" +
                 "link set dev " + name + " up\n");
}

void deleteLink(const std::string& name) {
  if (!linkExists(name)) {
    return;
  }
  CommandResult result = runCommand({"ip", "link", "delete", "dev", name});
  if (result.exitCode != 0 && linkExists(name)) {
    throw Error("delete link " + name + ": " + result.errors);
  }
}

}  // namespace runtime
