// The main of every test program: GoogleTest with a listener that gathers the skipped tests and
// their reasons. Outside CI a skip stays a skip; its reason is also written to the folder that
// $ORVANE_SKIP_REPORT names, so that scripts/test can list every skip of the run at its end. In
// CI ($CI set, as CI runners set it to "true") or with ORVANE_NO_SKIP=1, a skip for anything but
// missing hardware fails the program.

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/SkipPolicy.h"

namespace {

struct Skip {
  std::string test;
  std::string reason;
  bool forHardware = false;
};

bool skipsFail() {
  const char* ci = std::getenv("CI");
  const char* noSkip = std::getenv("ORVANE_NO_SKIP");
  bool inCi = ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
  return inCi || (noSkip && std::string(noSkip) == "1");
}

class SkipCollector : public testing::EmptyTestEventListener {
 public:
  // The names are kept as the tests go: GoogleTest holds its own lock while it reports a result,
  // so asking it for the current test from OnTestPartResult would deadlock.
  void OnTestSuiteStart(const testing::TestSuite& suite) override {
    current = std::string(suite.name()) + " (the whole suite)";
  }
  void OnTestStart(const testing::TestInfo& info) override {
    current = std::string(info.test_suite_name()) + "." + info.name();
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    current = std::string(info.test_suite_name()) + " (the whole suite)";
  }

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.type() != testing::TestPartResult::kSkip)
      return;
    std::string reason = result.message();
    bool forHardware = reason.starts_with(testsupport::missingHardwarePrefix);
    if (reason.empty())
      reason = "(no reason given)";
    skips.push_back({current, reason, forHardware});
  }

  std::vector<Skip> skips;

 private:
  std::string current;
};

std::string programName(const char* argv0) {
  std::string name = argv0;
  return name.substr(name.find_last_of('/') + 1);
}

// Appends this program's skips to $ORVANE_SKIP_REPORT/<program>.txt, one line each.
void report(const std::string& program, const std::vector<Skip>& skips) {
  const char* folder = std::getenv("ORVANE_SKIP_REPORT");
  if (!folder || !*folder || skips.empty())
    return;
  std::ofstream out(std::string(folder) + "/" + program + ".txt", std::ios::app);
  for (const Skip& skip : skips)
    out << program << ": " << skip.test << ": " << skip.reason << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto* collector = new SkipCollector;  // the listener list owns it
  testing::UnitTest::GetInstance()->listeners().Append(collector);
  int status = RUN_ALL_TESTS();

  std::string program = programName(argv[0]);
  report(program, collector->skips);
  if (!skipsFail())
    return status;
  bool failed = false;
  for (const Skip& skip : collector->skips) {
    if (skip.forHardware) {
      std::printf("[ HARDWARE ] %s skipped: %s\n", skip.test.c_str(), skip.reason.c_str());
      continue;
    }
    std::printf("[  FAILED  ] %s skipped, which CI does not allow: %s\n", skip.test.c_str(),
                skip.reason.c_str());
    failed = true;
  }
  std::fflush(stdout);
  return failed ? 1 : status;
}
