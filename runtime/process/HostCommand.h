#pragma once

// Runs the host's network tools (ip, nft, sysctl-like files) as child processes with an argument
// vector: no shell ever sees the arguments. Programs are found by findProgram.
//
// Safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/process/ProgramLookup.h"

namespace runtime {

struct CommandResult {
  int exitCode = -1;  // 128 + signal number when a signal ended it
  std::string output;
  std::string errors;
};

// Runs arguments[0] with the arguments, `input` as its standard input, and waits for it.
// Throws runtime::Error when it cannot be started.
CommandResult runCommand(const std::vector<std::string>& arguments, const std::string& input = "");

// As runCommand, but a non-zero exit throws runtime::Error "<what>: <the tool's message>".
std::string runChecked(const std::string& what, const std::vector<std::string>& arguments,
                       const std::string& input = "");

}  // namespace runtime
