// Where the agent looks for a program, as exec does, and the loader it reads ahead with it.

#include "guest/agent/ProgramSearch.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/BuildPaths.h"
#include "tests/support/TemporaryFolder.h"

namespace vmtest {
namespace {

using testsupport::TemporaryFolder;

TEST(ProgramSearchTest, CandidatesFollowThePathAsExecDoes) {
  struct Case {
    const char* program;
    const char* path;
    const char* workingDir;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"sleep", "/usr/bin:/bin", "", {"/usr/bin/sleep", "/bin/sleep"}},
      {"sleep",
       "/usr/bin::tools",
       "/root",
       {"/usr/bin/sleep", "/root/./sleep", "/root/tools/sleep"}},
      {"sleep", "", "", {"./sleep"}},
      {"/opt/run", "/usr/bin", "/root", {"/opt/run"}},
      {"bin/run", "/usr/bin", "/srv", {"/srv/bin/run"}},
      {"./run", "/usr/bin", "", {"./run"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guest::programCandidates(c.program, c.path, c.workingDir), c.candidates)
        << c.program << " in " << c.path;
  }
  EXPECT_EQ(guest::searchPath({"HOME=/root", "PATH=/a:/b"}), "/a:/b");
  EXPECT_EQ(guest::searchPath({"HOME=/root", "PATHS=/a"}), guest::defaultPath);
}

TEST(ProgramSearchTest, TheLoaderIsTheOneTheProgramNames) {
  auto interpreterOf = [](const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    std::string interpreter = guest::elfInterpreter(fd);
    ::close(fd);
    return interpreter;
  };
  // This test program is linked dynamically, the channel flooder statically; a script is no ELF.
  EXPECT_EQ(interpreterOf("/proc/self/exe"), "/lib64/ld-linux-x86-64.so.2");
  EXPECT_EQ(interpreterOf(testsupport::channelFloodProgram()), "");
  TemporaryFolder folder;
  std::ofstream(folder.path() / "script") << "#!/bin/sh\necho hi\n";
  EXPECT_EQ(interpreterOf((folder.path() / "script").string()), "");
  std::ofstream(folder.path() / "empty").close();
  EXPECT_EQ(interpreterOf((folder.path() / "empty").string()), "");
}

}  // namespace
}  // namespace vmtest
