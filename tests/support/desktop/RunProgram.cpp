/*
 * Runs a test's helper program through runtime::runCommand, then hands back its exit code and
 * collected output as a ProgramResult.
 */
#include "tests/support/desktop/RunProgram.h"

#include "runtime/process/HostCommand.h"

namespace testsupport {

ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input) {
  runtime::CommandResult result =
      runtime::runCommand(argv, input, {.collectErrors = false, .readUntilExit = true});
  return {.status = result.exitCode, .output = std::move(result.output)};
}

}  // namespace testsupport
