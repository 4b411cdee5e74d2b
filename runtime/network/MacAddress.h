#pragma once

#include <string>

namespace runtime {

// A locally administered unicast MAC address derived from the container identifier, so that a
// computer keeps its MAC address from one start to the next ("02:xx:xx:xx:xx:xx").
std::string macAddressFor(const std::string& containerId);

}  // namespace runtime
