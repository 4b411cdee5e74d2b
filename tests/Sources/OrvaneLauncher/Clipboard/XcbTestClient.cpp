#include "tests/Sources/OrvaneLauncher/Clipboard/XcbTestClient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace clipboardtest {

XcbTestClient::XcbTestClient()
    : x_(launcher::XcbConnection::open()), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!x_)
    throw std::runtime_error("a test client cannot reach the X server");
}

XcbTestClient::~XcbTestClient() {
  ::close(wake_);
}

void XcbTestClient::start() {
  thread_ = std::thread([this] { run(); });
}

void XcbTestClient::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable())
    thread_.join();
}

void XcbTestClient::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
}

void XcbTestClient::run() {
  for (;;) {
    std::chrono::milliseconds next;
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        return;
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection())) {
        handle(event);
        free(event);
      }
      next = tick();
      xcb_flush(connection());
      if (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection())) {
        handle(event);
        free(event);
        continue;
      }
    }
    // A round trip that the test's own thread makes on this connection (an atom, a property)
    // can read this client's events into xcb's queue, where poll() on the socket never sees
    // them: the queue is looked at again at least this often.
    constexpr std::chrono::milliseconds queueCheck{20};
    if (next.count() < 0 || next > queueCheck)
      next = queueCheck;
    pollfd fds[2] = {{wake_, POLLIN, 0}, {xcb_get_file_descriptor(connection()), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(next.count()));
    std::uint64_t count;
    [[maybe_unused]] ssize_t ignored = ::read(wake_, &count, sizeof count);
  }
}

}  // namespace clipboardtest
