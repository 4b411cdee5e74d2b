#pragma once

// The hosts table written into a computer's /etc/hosts.

#include <optional>
#include <string>
#include <vector>

namespace runtime {

struct HostEntry {
  std::string ipAddress;
  std::vector<std::string> hostnames;
  std::optional<std::string> comment;
};

struct HostsTable {
  std::vector<HostEntry> entries;
  // localhost for 127.0.0.1 and ::1.
  static HostsTable defaultTable();
};

}  // namespace runtime
