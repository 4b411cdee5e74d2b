// The README's socket example, run as a reader would paste it into a shell, against a real
// server listening where the README says.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "ServerProcess.h"

namespace fs = std::filesystem;

namespace {

// The one shell line of the README that talks to the socket with socat.
std::string socatExample() {
  std::ifstream readme(fs::path(testsupport::sourceDirectory()) / "README.md");
  std::string line, found;
  int count = 0;
  while (std::getline(readme, line)) {
    if (line.find("socat ") != std::string::npos && line.starts_with("echo ")) {
      found = line;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << "the README should hold one socat example line";
  return found;
}

// Runs the shell line with bash and gives its standard output.
std::string runShell(const std::string& line, const fs::path& folder) {
  const fs::path script = folder / "example.sh";
  std::ofstream(script) << line << "\n";
  FILE* pipe = popen(("bash " + script.string() + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return "popen failed";
  }
  std::string output;
  char buffer[4096];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, count);
  }
  pclose(pipe);
  return output;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

TEST(ReadmeExample, SocatAlwaysGetsTheAnswer) {
  if (std::string missing = missingRuntimePieces(); !missing.empty())
    GTEST_SKIP() << missing;
  const std::string example = socatExample();
  ASSERT_NE(example.find("{\"op\":\"list\"}"), std::string::npos) << example;

  TemporaryFolder folder;
  const fs::path runtimeFolder = folder.path() / "run";
  fs::create_directories(runtimeFolder);
  ServeProcess server(folder.path() / "root", runtimeFolder / "orvane-computers.sock");
  setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);

  // A client that half-closes loses the answer only now and then: ask many times.
  for (int attempt = 0; attempt < 10; ++attempt) {
    EXPECT_EQ(runShell(example, folder.path()), "{\"ok\":true,\"result\":[]}\n") << example;
  }
  // Requests that are answered at once, before a half-close could be read, as well.
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"op":"inspect","id":"nothing-here"})",
       R"({"error":"no such computer nothing-here","ok":false,"status":404})"},
      {R"({"op":"stop","id":"nothing-here"})",
       R"({"error":"no such computer nothing-here","ok":false,"status":404})"},
      {R"({"op":"exec","id":"nothing-here","argv":["true"]})",
       R"({"error":"no such computer nothing-here","ok":false,"status":404})"},
  };
  for (const Case& c : cases) {
    std::string line = example;
    replaceAll(line, "{\"op\":\"list\"}", c.request);
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::string output = runShell(line, folder.path());
      EXPECT_EQ(nlohmann::json::parse(output, nullptr, false), nlohmann::json::parse(c.reply))
          << line << " answered " << output;
    }
  }
}

}  // namespace
