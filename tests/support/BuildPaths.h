#pragma once

// Where this checkout and its build are, and the programs of the build that tests run. The paths
// are compiled into one small generated file (see tests/support/CMakeLists.txt) rather than onto
// the compile line of every test file, so that a clone at another path compiles only that file
// again and takes every test file from the compiler cache. Constants: safe from any thread.

#include <string>

namespace testsupport {

// The checkout's root folder.
std::string sourceDirectory();

// The build's root folder.
std::string binaryDirectory();

// The orvane-computers program of this build.
std::string computersProgram();

// The OrvaneLauncher program of this build.
std::string launcherProgram();

// The static program that floods the agent's channel from inside a test guest.
std::string channelFloodProgram();

// The small test program whose tests skip, run by the skip policy's test.
std::string skipPolicyProbe();

}  // namespace testsupport
