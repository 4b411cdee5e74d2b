#pragma once

// Work run on a thread of its own while the caller goes on, for set-up steps that do not depend
// on each other: the machine has a second processor that is otherwise idle while the agent boots
// and sets up, and under software emulation each step costs milliseconds of kernel work.
// wait() must be called (the destructor only joins); the agent must not fork meanwhile.

#include <exception>
#include <functional>
#include <thread>

namespace guest {

class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          try {
            work();
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}
  ~BackgroundTask() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Waits for the work to end; throws what it threw.
  void wait() {
    if (thread_.joinable()) {
      thread_.join();
    }
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once failure_ exists
};

}  // namespace guest
