// orvane-agent: PID 1 of a computer's virtual machine. It boots into the computer's root
// filesystem (see GuestBoot) and then serves the host (see Agent).

#include <cstdio>
#include <exception>

#include "guest/agent/Agent.h"
#include "guest/agent/GuestBoot.h"

int main() {
  try {
    guest::GuestBoot boot;
    int port = boot.enterRoot();
    guest::Agent agent(port, boot.interfacesUp());
    agent.greet();
    agent.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane-agent: %s\n", error.what());
    std::fflush(stderr);
  }
  // Ending init panics the kernel, which ends the machine: the host sees it and reads why in
  // the console log.
  return 1;
}
