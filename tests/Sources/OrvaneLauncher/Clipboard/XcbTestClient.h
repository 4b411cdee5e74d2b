#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "Sources/OrvaneLauncher/X11/XcbConnection.h"

namespace clipboardtest {

// A separate X client for a test, with a thread that handles its events, as another program on
// the desktop would. Subclasses call start() at the end of their constructor and stop() first
// thing in their destructor; handle() and tick() run on the client's thread under mutex_.
class XcbTestClient {
 public:
  XcbTestClient();
  virtual ~XcbTestClient();
  XcbTestClient(const XcbTestClient&) = delete;
  XcbTestClient& operator=(const XcbTestClient&) = delete;

 protected:
  void start();
  void stop();
  // Wakes the thread so that tick() runs now.
  void wake();

  virtual void handle(xcb_generic_event_t* event) = 0;
  // Runs after every wake-up; returns when it wants to run again at the latest.
  virtual std::chrono::milliseconds tick() { return std::chrono::milliseconds(-1); }

  xcb_connection_t* connection() const { return x_->get(); }
  xcb_window_t root() const { return x_->root(); }
  xcb_atom_t atom(std::string_view name) const { return x_->atom(name); }
  const launcher::XcbConnection& x() const { return *x_; }

  std::mutex mutex_;

 private:
  void run();

  std::unique_ptr<launcher::XcbConnection> x_;
  int wake_ = -1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace clipboardtest
