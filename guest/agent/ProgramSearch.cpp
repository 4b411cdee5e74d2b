#include "guest/agent/ProgramSearch.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace guest {

namespace {

// Program headers looked at before giving up on an odd file.
constexpr unsigned maxProgramHeaders = 64;
constexpr size_t maxInterpreterLength = 256;

bool readAt(int fd, void* buffer, size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

void readFirstPage(int fd) {
  char page[4096];
  [[maybe_unused]] ssize_t ignored = ::pread(fd, page, sizeof page, 0);
}

}  // namespace

std::string searchPath(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.compare(0, 5, "PATH=") == 0) {
      return entry.substr(5);
    }
  }
  return defaultPath;
}

std::vector<std::string> programCandidates(const std::string& program, const std::string& path,
                                           const std::string& workingDir) {
  auto inside = [&](const std::string& name) {
    return name.front() == '/' || workingDir.empty() ? name : workingDir + "/" + name;
  };
  if (program.find('/') != std::string::npos) {
    return {inside(program)};
  }
  std::vector<std::string> candidates;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string folder = path.substr(start, end - start);
    candidates.push_back(inside((folder.empty() ? "." : folder) + "/" + program));
    start = end + 1;
  }
  return candidates;
}

std::string elfInterpreter(int fd) {
  Elf64_Ehdr header{};
  if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return {};
  }
  for (unsigned i = 0; i < header.e_phnum && i < maxProgramHeaders; ++i) {
    Elf64_Phdr program{};
    if (!readAt(fd, &program, sizeof program, off_t(header.e_phoff + i * sizeof program))) {
      return {};
    }
    if (program.p_type != PT_INTERP) {
      continue;
    }
    if (program.p_filesz == 0 || program.p_filesz > maxInterpreterLength) {
      return {};
    }
    std::string interpreter(program.p_filesz, '\0');
    if (!readAt(fd, interpreter.data(), interpreter.size(), off_t(program.p_offset))) {
      return {};
    }
    interpreter.resize(std::strlen(interpreter.c_str()));
    return interpreter;
  }
  return {};
}

void readProgramAhead(const std::string& program, const std::string& path,
                      const std::string& workingDir) {
  if (program.empty()) {
    return;
  }
  for (const std::string& candidate : programCandidates(program, path, workingDir)) {
    int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    readFirstPage(fd);
    std::string interpreter = elfInterpreter(fd);
    ::close(fd);
    if (!interpreter.empty()) {
      int loader = ::open(interpreter.c_str(), O_RDONLY | O_CLOEXEC);
      if (loader >= 0) {
        readFirstPage(loader);
        ::close(loader);
      }
    }
    return;
  }
}

}  // namespace guest
