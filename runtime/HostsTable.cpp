#include "runtime/HostsTable.h"

namespace runtime {

HostsTable HostsTable::defaultTable() {
  HostsTable table;
  table.entries.push_back({"127.0.0.1", {"localhost"}, std::nullopt});
  table.entries.push_back({"::1", {"localhost"}, std::nullopt});
  return table;
}

}  // namespace runtime
