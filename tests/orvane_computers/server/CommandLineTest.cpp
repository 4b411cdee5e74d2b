#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <vector>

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

// `apple` runs once per request: the program is started without the dynamic loader (nothing is
// loaded or bound before main), and the service's modes run in orvane-computers-service, which
// must lie beside the program's own file.
TEST(CommandLine, AppleStartsWithoutTheDynamicLoader) {
  std::ifstream file(testsupport::computersProgram(), std::ios::binary);
  Elf64_Ehdr header{};
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
  ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG), ELFMAG);
  ASSERT_EQ(header.e_phentsize, sizeof(Elf64_Phdr));
  size_t needed = 0;
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + index * sizeof segment));
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&segment), sizeof segment));
    EXPECT_NE(segment.p_type, PT_INTERP) << "the program names a dynamic loader";
    if (segment.p_type != PT_DYNAMIC) {
      continue;
    }
    std::vector<Elf64_Dyn> entries(segment.p_filesz / sizeof(Elf64_Dyn));
    file.seekg(static_cast<std::streamoff>(segment.p_offset));
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(entries.data()),
                          static_cast<std::streamsize>(entries.size() * sizeof(Elf64_Dyn))));
    needed += std::count_if(entries.begin(), entries.end(),
                            [](const Elf64_Dyn& entry) { return entry.d_tag == DT_NEEDED; });
  }
  EXPECT_EQ(needed, 0u) << "the program needs shared libraries";
  EXPECT_EQ(header.e_type, ET_DYN) << "the program is placed at the same address at every start";
}

TEST(CommandLine, TheServiceProgramIsFoundBesideTheProgramsFile) {
  TemporaryFolder folder;
  const fs::path alone = folder.path() / "orvane-computers";
  fs::copy_file(testsupport::computersProgram(), alone);
  ProgramRun run = runProgram({"serve"}, 600, alone);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "orvane-computers: cannot start " + folder.path().string() +
                         "/orvane-computers-service: No such file or directory\n");
  // A link elsewhere finds the service beside the file it links to.
  const fs::path link = folder.path() / "link";
  fs::create_symlink(testsupport::computersProgram(), link);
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
