#pragma once

// The log sink of a computer's main process: every block the runtime delivers, from standard
// output and standard error alike, is appended to the computer's log file in delivery order.
// Written on the container runtime's threads; a failed write loses its block and reports nothing.
//
// A computer's programs can print without end, so the log is kept to a bound: when a block would
// take the file past it, the file becomes "<name>.1" (replacing the earlier one there) and a new
// file starts. A computer's output thus takes at most about twice the bound on the host's disk,
// and the oldest output goes first.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "runtime/process/ProcessConfig.h"

namespace computers {

class FileWriter : public runtime::OutputSink {
 public:
  // The size at which a computer's log file is set aside for a new one.
  static constexpr uint64_t defaultLimitBytes = 10ull << 20;

  // Opens (creating when missing, readable by the owner only) a log file for appending. Throws
  // runtime::Error.
  static std::shared_ptr<FileWriter> openAppending(const std::filesystem::path& file,
                                                   uint64_t limitBytes = defaultLimitBytes);

  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(std::string_view bytes) override;
  // The file stays open until the last holder lets go: both streams share it.
  void close() override {}

 private:
  FileWriter(std::filesystem::path file, int handle, uint64_t size, uint64_t limitBytes);
  // Moves the full file aside and opens a new one; empties the full one when that fails.
  void startNewFile();

  const std::filesystem::path file;
  const uint64_t limitBytes;
  std::mutex writing;  // keeps each block whole when both streams write at once
  int handle;
  uint64_t size;  // bytes in the file `handle` writes
};

}  // namespace computers
