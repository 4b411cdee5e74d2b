#pragma once

// Tells when another thread of this process has reached a blocking wait, so that a test can act
// (kill a machine, end a channel) only once a call is really waiting, instead of after a pause
// that a loaded machine may outlast.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

// This thread's kernel id, to give to waitUntilBlocked from another thread.
inline pid_t currentThreadId() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Waits until thread `thread` of this process sleeps in a futex wait (a condition variable or a
// future) and is still there at the next look: a lock taken on the way in is held only briefly.
// False after `limit`.
inline bool waitUntilBlocked(pid_t thread, std::chrono::milliseconds limit) {
  const std::string file = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  const auto inFutexWait = [&] {
    std::ifstream in(file);
    long number = -1;
    return (in >> number) && number == SYS_futex;
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int looks = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    looks = inFutexWait() ? looks + 1 : 0;
    if (looks == 2)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace testsupport
