/*
 * Checks that parseMountOptions sorts mount option strings into mount(2) flag bits and a
 * comma-joined data string that keeps the remaining options in their given order.
 */
#include "guest/agent/MountOptions.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

namespace guest {
namespace {

TEST(MountOptionsTest, SplitsFlagsFromFilesystemData) {
  struct Case {
    std::vector<std::string> options;
    unsigned long flags;
    std::string data;
  };
  // A later "rw" clears the bit set by "ro", so that row ends at 0. The empty string and
  // "defaults" leave no trace in either result.
  const Case cases[] = {
      {{}, 0, ""},
      {{"size=256m"}, 0, "size=256m"},
      {{"ro"}, MS_RDONLY, ""},
      {{"ro", "rw"}, 0, ""},
      {{"nosuid", "nodev", "noexec", "size=1m", "mode=1777"},
       MS_NOSUID | MS_NODEV | MS_NOEXEC,
       "size=1m,mode=1777"},
      {{"", "defaults", "noatime"}, MS_NOATIME, ""},
      {{"trans=virtio", "ro", "version=9p2000.L"}, MS_RDONLY, "trans=virtio,version=9p2000.L"},
  };
  for (const Case& c : cases) {
    MountOptions parsed = parseMountOptions(c.options);
    EXPECT_EQ(parsed.flags, c.flags) << ::testing::PrintToString(c.options);
    EXPECT_EQ(parsed.data, c.data) << ::testing::PrintToString(c.options);
  }
}

}  // namespace
}  // namespace guest
