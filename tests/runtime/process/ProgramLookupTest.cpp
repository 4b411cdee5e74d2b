#include "runtime/process/ProgramLookup.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/ScopedEnvironment.h"

namespace runtime {
namespace {

using testsupport::ScopedEnvironment;

TEST(ProgramLookupTest, FindsAdministrationToolsOutsideAnUnprivilegedPath) {
  ScopedEnvironment unprivileged("PATH", "/nonexistent");
  auto ip = findProgram("ip");
  ASSERT_TRUE(ip) << "iproute2 is needed by the network";
  EXPECT_TRUE(ip->is_absolute());
}

TEST(ProgramLookupTest, PathComesFirstAndPathsAreTakenAsGiven) {
  ScopedEnvironment path("PATH", "/nonexistent:/bin");
  EXPECT_EQ(findProgram("sh"), std::filesystem::path("/bin/sh"));
  EXPECT_EQ(findProgram("./relative/tool"), std::filesystem::path("./relative/tool"));
  EXPECT_EQ(findProgram("orvane-no-such-tool"), std::nullopt);
}

}  // namespace
}  // namespace runtime
