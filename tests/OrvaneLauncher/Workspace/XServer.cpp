/*
 * Starts a virtual X server and a window manager as child processes and returns from construction
 * only when both are usable. Xvfb picks its own free display number and reports it through a pipe;
 * that number goes into DISPLAY, which openbox and the readiness probe then both rely on.
 */
#include "tests/OrvaneLauncher/Workspace/XServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace workspacetest {
namespace {

// The child keeps its standard input, sends its output to /dev/null and closes descriptors 3 to
// 255 except keepOpen. A failed exec shows only as exit status 127.
pid_t spawn(std::vector<std::string> arguments, int keepOpen = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 256; ++fd) {
      if (fd != keepOpen)
        close(fd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  // Waiting reaps the child, so no zombie stays behind.
  waitpid(pid, nullptr, 0);
}

// Whether a window manager announced itself on the root window (_NET_SUPPORTING_WM_CHECK).
bool windowManagerRuns() {
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  bool runs = false;
  if (!xcb_connection_has_error(xcb)) {
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    // The argument 1 asks only for an existing atom, so the probe does not create the name it
    // looks for.
    auto* atom = xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 1, strlen(name), name), nullptr);
    if (atom && atom->atom != XCB_NONE) {
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
      auto* reply = xcb_get_property_reply(
          xcb, xcb_get_property(xcb, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      // The property holds one window id of 32 bits, hence 4 bytes.
      runs = reply && xcb_get_property_value_length(reply) == 4;
      free(reply);
    }
    free(atom);
  }
  xcb_disconnect(xcb);
  return runs;
}

}  // namespace

XServer::XServer() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    throw std::runtime_error("pipe failed");
  xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "640x480x24",
                 "-nolisten", "tcp"},
                pipeFds[1]);
  // Unless the parent closes its write end, the read below would never see end of file if Xvfb
  // died without a number.
  close(pipeFds[1]);
  std::string number;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(pipeFds[0]);
  if (number.empty()) {
    end(xvfb_);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
  // This must precede the next spawn, since openbox inherits the environment.
  setenv("DISPLAY", display_.c_str(), 1);

  windowManager_ = spawn({"openbox", "--sm-disable"});
  // Polls for up to 200 times 25 ms, about 5 seconds, plus the time of the probes.
  for (int i = 0; i < 200 && !windowManagerRuns(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!windowManagerRuns()) {
    end(windowManager_);
    end(xvfb_);
    throw std::runtime_error("openbox did not start on " + display_);
  }
}

XServer::~XServer() {
  end(windowManager_);
  end(xvfb_);
}

}  // namespace workspacetest
