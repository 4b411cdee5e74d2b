#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A program that a test runs beside itself (a bus, a keyring, a sound server) for as long as the
// object lives: started with this process's environment plus `environment`, standard input fed
// from `input` and then closed, standard output and error appended to `log`. The destructor
// ends it with SIGTERM (SIGKILL when it does not end within 10 s) and reaps it; it also gets
// SIGTERM when the thread that started it ends. Throws std::runtime_error naming the program and
// the reason when it cannot be run at all (not installed, not executable).
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& log, const std::string& input = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // True while the program runs (reaps it once it has ended).
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits until `ready` answers true, asking again every 20 ms; throws std::runtime_error naming
// `what` and holding the log's text when `program` ends first or 30 s pass.
template <class Ready>
void waitUntilReady(BackgroundProgram& program, const std::string& what,
                    const std::filesystem::path& log, Ready ready);

// Creates `path` with mode 0700 (as session folders such as XDG_RUNTIME_DIR must be).
std::filesystem::path privateFolder(const std::filesystem::path& path);

// Throws std::runtime_error with `what`, and the log's text or that it is empty.
[[noreturn]] void failWithLog(const std::string& what, const std::filesystem::path& log);

}  // namespace testsupport

#include <chrono>
#include <thread>

template <class Ready>
void testsupport::waitUntilReady(BackgroundProgram& program, const std::string& what,
                                 const std::filesystem::path& log, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (!program.running()) {
      failWithLog(what + " ended before it was ready", log);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      failWithLog(what + " was not ready within 30 s", log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
