/*
 * Exercises an exclusive lock on a root filesystem image, first with a second attempt in the same
 * process, then with one made while a forked child holds it. The probing attempts go through
 * `failureOf`, which turns a refusal into text the tests can match. A missing file must fail with
 * its name and the system's reason.
 */
#include "runtime/containers/RootFilesystemLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "runtime/Error.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime {
namespace {

// An empty result means the lock was taken; `lock` leaves scope at once, so the probe itself holds
// nothing afterwards.
std::string failureOf(const std::filesystem::path& file) {
  try {
    RootFilesystemLock lock(file);
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

TEST(RootFilesystemLockTest, OneHolderAtATimeInThisProcess) {
  testsupport::TemporaryFolder folder;
  auto file = folder / "rootfs.ext4";
  std::ofstream(file) << "disk";
  {
    RootFilesystemLock first(file);
    std::string failure = failureOf(file);
    EXPECT_NE(failure.find("\"" + file.string() + "\" is in use by another virtual machine"),
              std::string::npos)
        << failure;
  }
  EXPECT_EQ(failureOf(file), "") << "the lock outlived its holder";
}

TEST(RootFilesystemLockTest, HeldAcrossProcesses) {
  testsupport::TemporaryFolder folder;
  auto file = folder / "rootfs.ext4";
  std::ofstream(file) << "disk";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // `_exit` runs no destructors, so this lock ends with the process and not through `lock`.
    RootFilesystemLock lock(file);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  // Blocks until the child has the lock; trying earlier could succeed by mere timing.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_NE(failureOf(file).find("in use"), std::string::npos);
  (void)!::write(release[1], &byte, 1);
  int status;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(failureOf(file), "") << "the lock outlived the process that held it";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) {
    ::close(fd);
  }
}

TEST(RootFilesystemLockTest, AMissingFileIsNamed) {
  testsupport::TemporaryFolder folder;
  std::string failure = failureOf(folder / "absent.ext4");
  EXPECT_NE(failure.find("absent.ext4"), std::string::npos) << failure;
  EXPECT_NE(failure.find("No such file"), std::string::npos) << failure;
}

}  // namespace
}  // namespace runtime
