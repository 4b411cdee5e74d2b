#include "runtime/process/ProgramLookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace runtime {
namespace {

// Sets PATH for the test's life and puts the old one back.
class PathSetting {
 public:
  explicit PathSetting(const char* value) {
    if (const char* old = std::getenv("PATH"))
      saved = old;
    ::setenv("PATH", value, 1);
  }
  ~PathSetting() {
    if (saved)
      ::setenv("PATH", saved->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved;
};

TEST(ProgramLookupTest, FindsAdministrationToolsOutsideAnUnprivilegedPath) {
  PathSetting unprivileged("/nonexistent");
  auto ip = findProgram("ip");
  ASSERT_TRUE(ip) << "iproute2 is needed by the network";
  EXPECT_TRUE(ip->is_absolute());
}

TEST(ProgramLookupTest, PathComesFirstAndPathsAreTakenAsGiven) {
  PathSetting path("/nonexistent:/bin");
  EXPECT_EQ(findProgram("sh"), std::filesystem::path("/bin/sh"));
  EXPECT_EQ(findProgram("./relative/tool"), std::filesystem::path("./relative/tool"));
  EXPECT_EQ(findProgram("orvane-no-such-tool"), std::nullopt);
}

}  // namespace
}  // namespace runtime
