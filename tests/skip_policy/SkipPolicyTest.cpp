#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/BuildPaths.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"

namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

// Runs the probe with `environment` (assignments for env) and these GoogleTest arguments.
ProbeRun runProbe(const std::string& environment, const std::string& arguments) {
  std::string command = "env -u CI -u ORVANE_NO_SKIP -u ORVANE_SKIP_REPORT " + environment + " '" +
                        testsupport::skipPolicyProbe() + "' " + arguments + " 2>&1";
  ProbeRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t count;
  while (pipe && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.output.append(buffer, count);
  int status = pipe ? ::pclose(pipe) : -1;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(SkipPolicy, ASkipFailsInCiUnlessHardwareIsMissing) {
  const std::string noHardwareTest = "--gtest_filter=-Probe.SkipsForWantOfHardware";
  const std::string onlyHardwareTest = "--gtest_filter=Probe.SkipsForWantOfHardware:Probe.Passes";
  struct Case {
    std::string environment;
    std::string arguments;
    int status;
  } cases[] = {
      {"", noHardwareTest, 0},          {"CI=false", noHardwareTest, 0},
      {"CI=true", noHardwareTest, 1},   {"ORVANE_NO_SKIP=1", noHardwareTest, 1},
      {"CI=true", onlyHardwareTest, 0},
  };
  for (const Case& c : cases) {
    ProbeRun run = runProbe(c.environment, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.environment << " " << c.arguments << "\n" << run.output;
  }
}

TEST(SkipPolicy, TheFailureAndTheReportNameWhatWasMissing) {
  ProbeRun strict = runProbe("CI=true", "");
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.output.find("[  FAILED  ] Probe.SkipsForWantOfARight skipped, which CI does "
                               "not allow: needs the right to make a bridge"),
            std::string::npos)
      << strict.output;
  EXPECT_NE(strict.output.find("[ HARDWARE ] Probe.SkipsForWantOfHardware skipped: missing "
                               "hardware: no working KVM"),
            std::string::npos)
      << strict.output;

  testsupport::TemporaryFolder folder;
  ProbeRun relaxed = runProbe("ORVANE_SKIP_REPORT='" + folder.path().string() + "'", "");
  EXPECT_EQ(relaxed.status, 0) << relaxed.output;
  EXPECT_EQ(testsupport::readFile(folder.path() / "skip_policy_probe.txt"),
            "skip_policy_probe: Probe.SkipsForWantOfARight: needs the right to make a bridge\n"
            "skip_policy_probe: Probe.SkipsForWantOfHardware: missing hardware: no working KVM\n");
}
