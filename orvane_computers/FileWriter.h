#pragma once

// The log sink of a computer's main process: every block the runtime delivers, from standard
// output and standard error alike, is appended to the computer's log file in delivery order.
// Written on the container runtime's threads; a failed write loses its block and reports nothing.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "runtime/process/ProcessConfig.h"

namespace computers {

class FileWriter : public runtime::OutputSink {
 public:
  // Opens (creating when missing, readable by the owner only) a log file for appending. Throws
  // runtime::Error.
  static std::shared_ptr<FileWriter> openAppending(const std::filesystem::path& file);

  // Takes ownership of `handle`, an open descriptor writing at the end of the file.
  explicit FileWriter(int handle) : handle(handle) {}
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void write(std::string_view bytes) override;
  // The file stays open until the last holder lets go: both streams share it.
  void close() override {}

 private:
  int handle;
  std::mutex writing;  // keeps each block whole when both streams write at once
};

}  // namespace computers
