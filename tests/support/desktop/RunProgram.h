#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// What a finished program printed on its standard output, and its exit status (128 + the
// signal when a signal ended it).
struct ProgramResult {
  int status = -1;
  std::string output;
};

// Runs a program (searched in PATH) to its end with `input` on its standard input; its standard
// error goes to the test's own. Output is collected until the program itself exits, so a
// program that leaves a daemon behind holding the pipe (xclip) does not keep the test waiting.
// Throws std::runtime_error when it cannot be started.
ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace testsupport
