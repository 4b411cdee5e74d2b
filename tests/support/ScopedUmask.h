#pragma once

#include <sys/stat.h>

namespace testsupport {

// Sets this process's file mode creation mask for the life of the object (programs the test
// starts inherit it) and puts the earlier one back after. Tests of the modes a program gives its
// files run it under the usual 022: under a strict mask such as 077, a mode the program forgot to
// set would come out private anyway. One thread only: the mask is the whole process's.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : earlier_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(earlier_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t earlier_;
};

}  // namespace testsupport
