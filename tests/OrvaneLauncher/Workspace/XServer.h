#pragma once

#include <sys/types.h>

#include <string>

namespace workspacetest {

// A private Xvfb display with openbox managing it, for this process's lifetime: DISPLAY points
// at it from construction on. Both servers end with the object.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t xvfb_ = -1;
  pid_t windowManager_ = -1;
  std::string display_;
};

}  // namespace workspacetest
