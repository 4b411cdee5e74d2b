#pragma once

// Where exec finds a process's program, and reading that program ahead of its start: exec then
// finds the folders on its way, the program's first page and its loader's in the page cache
// instead of waiting for each on the emulated disk. Plain functions, safe on any thread.

#include <string>
#include <vector>

namespace guest {

// The PATH used when the environment has none.
inline constexpr const char* defaultPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The PATH of an environment of KEY=VALUE entries, else defaultPath.
std::string searchPath(const std::vector<std::string>& environment);

// The files exec tries for `program`, in order: the program itself when it holds a '/', else the
// program in each folder of `path` (an empty folder is the working folder). Relative names are
// taken inside `workingDir` when it is given, else left relative.
std::vector<std::string> programCandidates(const std::string& program, const std::string& path,
                                           const std::string& workingDir = "");

// The loader an ELF executable names (its PT_INTERP), or "" for a static, non-ELF or unreadable
// file. `fd` is open for reading.
std::string elfInterpreter(int fd);

// Reads the first page of the first candidate that opens, and of its loader. Failures are left
// to the start, which meets them again and tells them.
void readProgramAhead(const std::string& program, const std::string& path,
                      const std::string& workingDir);

}  // namespace guest
