#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/rootfs/AlignedBuffer.h"

namespace runtime::rootfs {

// Inflates a gzip file, one member or several in a row, with ISA-L's igzip: several times
// faster than zlib, whose inflate was most of a root filesystem build's time. Bytes after the
// last member that do not start another member are ignored, as gzip itself does. Not
// thread-safe: one thread reads.
class GzipInflater {
 public:
  // Reads from `fd`, which must stay open while this object is used.
  explicit GzipInflater(int fd);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // True when the file starts with gzip's magic bytes (the file offset is left where it was).
  static bool isGzip(int fd);

  // Fills `out` with up to `capacity` decompressed bytes and returns how many; 0 at the end.
  // On a damaged stream or a read error returns -1 with `error` set. Never throws.
  long read(char* out, size_t capacity, std::string& error);

 private:
  struct State;

  bool refill(std::string& error);
  bool startsAnotherMember();

  int fd_;
  std::unique_ptr<State> state_;
  AlignedBuffer inputBuffer_;
  unsigned char* input_;
  bool inputEnded_ = false;
  bool finished_ = false;
};

}  // namespace runtime::rootfs
