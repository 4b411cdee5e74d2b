#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// An HTTP proxy on 127.0.0.1 that only tunnels (CONNECT), and sends every tunnel to 127.0.0.1
// whatever host was asked for, so that made-up host names reach local servers through it.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int tunnels() const { return tunnels_; }

 private:
  void serve();
  void tunnel(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread thread_;
};
