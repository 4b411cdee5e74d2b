#pragma once

// This test program moves into a network namespace of its own before main, while it has a single
// thread, so that every thread and child it starts later lives there too: bridges, taps, rules
// and traffic of the tests never touch the machine's own network.

#include <string>
#include <vector>

namespace runtime::testing {

// True when the program runs in its own network namespace (it needs CAP_SYS_ADMIN); otherwise
// the reason it does not.
bool inOwnNetworkNamespace();
const std::string& networkNamespaceProblem();
// True when it also has mounts of its own, private to it: a test may bind files over the host's.
bool inOwnMountNamespace();

// Runs `ip` (or nft) with these arguments in the test namespace; fails the test on an error.
std::string run(const std::vector<std::string>& arguments, const std::string& input = "");

}  // namespace runtime::testing

#define REQUIRE_OWN_NETWORK_NAMESPACE()                              \
  do {                                                               \
    if (!::runtime::testing::inOwnNetworkNamespace()) {              \
      GTEST_SKIP() << "no network namespace of our own: "            \
                   << ::runtime::testing::networkNamespaceProblem(); \
    }                                                                \
  } while (false)
