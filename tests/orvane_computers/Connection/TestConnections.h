#pragma once

// Stand-ins for the two sides the request server's pieces talk to: a connection that keeps what
// is written, and request tasks that keep what the handler starts.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/ConnectionHandler.h"

using namespace computers;

// Reads a command's input as a command that keeps reading does: every piece, then the end.
inline void readContinuously(ExecInput& input, std::function<void(std::string)> onData,
                             std::function<void()> onEnd, size_t limit = 64 * 1024) {
  input.read(
      limit,
      [&input, onData, onEnd, limit](std::string block) {
        onData(std::move(block));
        readContinuously(input, onData, onEnd, limit);
      },
      onEnd);
}

class RecordingConnection : public Connection {
 public:
  void write(std::string bytes, Completion done) override {
    std::lock_guard lock(mutex);
    if (closed) {
      if (done)
        done(std::make_error_code(std::errc::not_connected));
      return;
    }
    sent += bytes;
    wrote.notify_all();
    if (done)
      done({});
  }
  // Waits until what was written contains `part`; false after `limit`.
  bool waitUntilSent(const std::string& part, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return wrote.wait_for(lock, limit, [&] { return sent.find(part) != std::string::npos; });
  }
  void close(Completion done) override {
    std::lock_guard lock(mutex);
    closed = true;
    if (done)
      done({});
  }
  std::mutex mutex;
  std::condition_variable wrote;
  std::string sent;
  bool closed = false;
};

class RecordingTasks : public RequestTasks {
 public:
  void startReply(OperationRequest request) override { replies.push_back(std::move(request)); }
  void startExec(ExecRequest request, std::shared_ptr<StandardInputStream> standardInput) override {
    execs.push_back(std::move(request));
    if (standardInput && readInput) {
      readContinuously(
          *standardInput, [this](std::string block) { input.push_back(std::move(block)); },
          [this] { ++inputEnds; });
    }
    inputStreams.push_back(standardInput);
  }
  bool readInput = true;  // false: the command never reads; the test reads the stream itself
  std::vector<OperationRequest> replies;
  std::vector<ExecRequest> execs;
  std::vector<std::shared_ptr<StandardInputStream>> inputStreams;
  std::vector<std::string> input;
  int inputEnds = 0;
};
