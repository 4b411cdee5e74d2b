#pragma once

// The per-computer locks of the manager: operations that change one computer (start, stop,
// resize, remove, and the handling of its exit) run one at a time; a second one waits until the
// first has finished and then sees its outcome.
//
// Threading: used only on the manager's strand.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "orvane_computers/Waiters.h"

namespace computers {

class ComputerLocks {
 public:
  // Holds the lock of one computer until it goes out of scope; it then passes to the next waiter.
  class Guard {
   public:
    Guard(ComputerLocks* owner, std::string id) : owner(owner), id(std::move(id)) {}
    Guard(Guard&& other) noexcept
        : owner(std::exchange(other.owner, nullptr)), id(std::move(other.id)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner != nullptr) {
        owner->unlock(id);
      }
    }

   private:
    ComputerLocks* owner;
    std::string id;
  };

  // `strand` must outlive the locks; every guard must end before they do.
  explicit ComputerLocks(const asio::strand<asio::any_io_executor>& strand) : strand(strand) {}
  ComputerLocks(const ComputerLocks&) = delete;
  ComputerLocks& operator=(const ComputerLocks&) = delete;

  // Resumes once the computer's lock is held, first come first served.
  asio::awaitable<Guard> lock(const std::string& id);

 private:
  void unlock(const std::string& id);

  const asio::strand<asio::any_io_executor>& strand;
  // A computer has an entry while its lock is held; the waiters queue behind the holder.
  std::map<std::string, std::shared_ptr<Waiters>> held;
};

}  // namespace computers
