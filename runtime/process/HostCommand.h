#pragma once

// Runs host programs to their end (the network tools ip and nft; xdotool and xclip for the desktop
// tests) as child processes with an argument vector: no shell ever sees the arguments. Programs
// are found by findProgram.
//
// Safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/process/ProgramLookup.h"

namespace runtime {

struct CommandResult {
  int exitCode = -1;  // 128 + signal number when a signal ended it
  std::string output;
  std::string errors;
};

struct CommandOptions {
  // Standard error collected into `errors`; false: passed on to this process's own.
  bool collectErrors = true;
  // Output is read until the program itself ends rather than until its pipes close, so that a
  // program that leaves a daemon behind holding them (xclip) does not keep the caller waiting.
  bool readUntilExit = false;
};

// Runs arguments[0] with the arguments, `input` as its standard input, and waits for it.
// Throws runtime::Error when it cannot be started.
CommandResult runCommand(const std::vector<std::string>& arguments, std::string_view input = {},
                         const CommandOptions& options = {});

// As runCommand, but a non-zero exit throws runtime::Error "<what>: <the tool's message>".
std::string runChecked(const std::string& what, const std::vector<std::string>& arguments,
                       std::string_view input = {});

}  // namespace runtime
