/*
 * Checks that writeFile is idempotent: a file that already is exactly what it would make stays
 * untouched, and anything else at that path gives way to a fresh regular file. The result has mode
 * 0644, a single name and the caller as its owner. Each case prepares one kind of difference in a
 * folder of its own, then goes through the same checks.
 */
#include "guest/agent/GuestSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"

namespace guest {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so for a symbolic link it gives the inode of the link, not of its target.
ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(GuestSystemTest, WriteFileLeavesAFileThatHoldsItAlready) {
  testsupport::TemporaryFolder folder;
  fs::path hosts = folder / "hosts";
  writeFile(hosts, "127.0.0.1\tlocalhost\n");
  EXPECT_EQ(testsupport::readFile(hosts), "127.0.0.1\tlocalhost\n");
  EXPECT_EQ(fs::status(hosts).permissions(), fs::perms(0644));
  ino_t first = inodeOf(hosts);

  // The second call has the same contents; an equal inode number shows that the file was not
  // swapped for a new one.
  writeFile(hosts, "127.0.0.1\tlocalhost\n");
  EXPECT_EQ(inodeOf(hosts), first);
  EXPECT_EQ(testsupport::readFile(hosts), "127.0.0.1\tlocalhost\n");
}

// Whatever differs from what writeFile makes is replaced by a new file with the contents.
TEST(GuestSystemTest, WriteFileReplacesAnythingElse) {
  const std::string contents = "nameserver 192.168.64.1\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& folder)> prepare;
  };
  // Two cases share a beginning with the wanted contents, one longer and one shorter, so comparing
  // only the common part would wrongly accept them.
  const Case cases[] = {
      {"other contents", [&](const fs::path& file, const fs::path&) { write(file, "old\n"); }},
      {"the contents and more",
       [&](const fs::path& file, const fs::path&) { write(file, contents + "extra\n"); }},
      {"a shorter file",
       [&](const fs::path& file, const fs::path&) { write(file, contents.substr(0, 5)); }},
      {"another mode",
       [&](const fs::path& file, const fs::path&) {
         write(file, contents);
         ::chmod(file.c_str(), 0600);
       }},
      {"a second name",
       [&](const fs::path& file, const fs::path& folder) {
         write(file, contents);
         // Writing in place would also change the file under its other name; the link count of 1
         // checked below shows that the path got a file of its own.
         fs::create_hard_link(file, folder / "other-name");
       }},
      {"a symbolic link to the same contents",
       [&](const fs::path& file, const fs::path& folder) {
         // The target matches in contents and mode, so only a check that does not follow the link
         // can tell the difference.
         write(folder / "target", contents);
         ::chmod((folder / "target").c_str(), 0644);
         fs::create_symlink(folder / "target", file);
       }},
      {"another owner",
       [&](const fs::path& file, const fs::path&) {
         write(file, contents);
         // Only root can give a file away. For other users the call must fail, and the case then
         // runs with a file they own.
         EXPECT_EQ(::chown(file.c_str(), 65534, 65534), ::geteuid() == 0 ? 0 : -1);
       }},
      {"no file yet", [&](const fs::path&, const fs::path&) {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testsupport::TemporaryFolder folder;
    fs::path file = folder / "resolv.conf";
    test.prepare(file, folder.path());
    writeFile(file, contents);
    // symlink_status looks at the path itself; a link left in place would pass a check that
    // follows it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(testsupport::readFile(file), contents);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::hard_link_count(file), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }
}

}  // namespace
}  // namespace guest
