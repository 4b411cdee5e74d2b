#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "ServerProcess.h"

namespace fs = std::filesystem;

namespace {

struct UsageCase {
  std::vector<std::string> arguments;
  std::string message;
};

// Once the manager is built, the program has said which network it uses, in one line ahead of
// the usage error; before, nothing else is written.
void expectUsageErrors(const std::vector<UsageCase>& cases, bool managerBuilt = false) {
  for (const UsageCase& c : cases) {
    ProgramRun run = runProgram(c.arguments);
    std::string shown;
    for (const std::string& argument : c.arguments)
      shown += " " + argument;
    EXPECT_EQ(run.status, 2) << shown << "\n" << run.err;
    std::string err = run.err;
    if (managerBuilt) {
      const std::string networkLine = "orvane-computers: network: ";
      ASSERT_TRUE(err.starts_with(networkLine)) << shown << "\n" << err;
      err.erase(0, err.find('\n') + 1);
    }
    EXPECT_EQ(err, "orvane-computers: " + c.message + "\n") << shown;
    EXPECT_EQ(run.out, "") << shown;
  }
}

}  // namespace

TEST(CommandLine, UsageErrorsBeforeTheManagerIsBuilt) {
  expectUsageErrors({
      {{}, "--root is required"},
      {{"serve"}, "--root is required"},
      {{"load", "--kernel", "k"}, "--root is required"},
      {{"serve", "--kernel", "k", "--root"}, "--root is required"},  // last: no value
      {{"serve", "--root", "r"}, "--kernel is required"},
      {{"serve", "--root=r", "--kernel", "k"}, "--root is required"},
      {{"--ROOT", "r", "--kernel", "k"}, "--root is required"},
      {{"serve", "--root", "r", "--kernel"}, "--kernel is required"},
      // "apple" is the bridge only as the first argument.
      {{"serve", "apple"}, "--root is required"},
  });
}

TEST(CommandLine, AppleFirstRunsTheBridgeWithoutOptions) {
  // No request on standard input: the bridge answers with an error object and status 0.
  ProgramRun run = runProgram({"apple", "--root"});
  EXPECT_EQ(run.status, 0) << run.err;
  nlohmann::json answer = nlohmann::json::parse(run.out);
  EXPECT_TRUE(answer.contains("error")) << run.out;
  EXPECT_EQ(answer.size(), 1u) << run.out;
}

// `apple` runs once per request: the program loads nothing but the C library, and the service's
// modes run in orvane-computers-service, which must lie beside the program's own file.
TEST(CommandLine, AppleLoadsOnlyTheCLibrary) {
  setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);  // the loader lists what it loads, and stops
  ProgramRun run = runProgram({"apple"});
  unsetenv("LD_TRACE_LOADED_OBJECTS");
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.find("linux-vdso") != std::string::npos ||
                line.find("ld-linux") != std::string::npos ||
                line.find("/libc.so") != std::string::npos ||
                line.find("/libm.so") != std::string::npos)
        << line;
  }
}

TEST(CommandLine, TheServiceProgramIsFoundBesideTheProgramsFile) {
  TemporaryFolder folder;
  const fs::path alone = folder.path() / "orvane-computers";
  fs::copy_file(ORVANE_COMPUTERS_PROGRAM, alone);
  ProgramRun run = runProgram({"serve"}, 600, alone);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "orvane-computers: cannot start " + folder.path().string() +
                         "/orvane-computers-service: No such file or directory\n");
  // A link elsewhere finds the service beside the file it links to.
  const fs::path link = folder.path() / "link";
  fs::create_symlink(ORVANE_COMPUTERS_PROGRAM, link);
  run = runProgram({"serve"}, 600, link);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "orvane-computers: --root is required\n");
}

TEST(CommandLine, UsageErrorsAfterTheManagerIsBuilt) {
  if (std::string missing = missingRuntimePieces(); !missing.empty())
    GTEST_SKIP() << missing;
  TemporaryFolder folder;
  std::string root = folder.path() / "root";
  std::string kernel = quickestGuestKernel().string();
  expectUsageErrors(
      {
          {{"serve", "--root", root, "--kernel", kernel}, "--socket is required"},
          {{"serve", "--root", root, "--kernel", kernel, "--socket"}, "--socket is required"},
          {{"load", "--root", root, "--kernel", kernel}, "--dir is required"},
          {{"--root", root, "--kernel", kernel, "serve"},
           "unknown command --root; use serve or load"},
          {{"Serve", "--root", root, "--kernel", kernel},
           "unknown command Serve; use serve or load"},
          {{"list", "--root", root, "--kernel", kernel}, "unknown command list; use serve or load"},
      },
      true);
}

TEST(CommandLine, RepeatedOptionTakesItsFirstValueAndValuesAreVerbatim) {
  if (std::string missing = missingRuntimePieces(); !missing.empty())
    GTEST_SKIP() << missing;
  TemporaryFolder folder;
  std::string root = folder.path() / "root";
  // "--socket --root": the socket path is the text "--root", relative to the working directory;
  // the second "--root" is never looked at.
  fs::path working = folder.path() / "cwd";
  fs::create_directories(working);
  ServeProcess server({"serve", "--root", root, "--kernel", quickestGuestKernel().string(),
                       "--root", "/nonexistent", "--socket", "--root"},
                      working / "--root", working);
  EXPECT_EQ(server.banner(), "orvane-computers listening on --root");
  EXPECT_EQ(server.request({{"op", "ping"}}),
            nlohmann::json::parse(R"({"ok":true,"result":{"ok":true}})"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "logs"));
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(working / "--root")));
}

TEST(CommandLine, LoadPrintsEveryImportedReference) {
  if (std::string missing = missingRuntimePieces(); !missing.empty())
    GTEST_SKIP() << missing;
  TemporaryFolder folder;
  fs::path layout = makeBusyboxImage(folder.path(), "docker.io/orvane-test/busybox:load");
  ProgramRun run = loadImage(folder.path() / "root", layout);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "loaded docker.io/orvane-test/busybox:load\n");

  ProgramRun missing = loadImage(folder.path() / "root", folder.path() / "absent");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.status, 2);
  EXPECT_NE(missing.err.find((folder.path() / "absent").string()), std::string::npos)
      << missing.err;
}
