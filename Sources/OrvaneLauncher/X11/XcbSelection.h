#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

// One X selection (CLIPBOARD, or PRIMARY for a paste into xterm), reached through a connection and
// a thread of its own, so that an owner that answers slowly, or never, cannot hold up the caller.
// Owner changes are counted from XFixes notices; reading converts the selection into a private
// window, incremental (INCR) transfers included; owning answers other programs' requests, large
// data incrementally.
//
// Every method is safe to call from any thread. Callbacks run on the selection's own thread,
// one at a time; the destructor stops that thread, and no callback runs after it returns.
class XcbSelection {
 public:
  struct Read {
    enum class Outcome {
      received,   // `bytes` holds the whole content
      refused,    // no owner, the owner had no such target, or the owner is this process
      abandoned,  // the owner stopped answering, or the content passed the size limit
    };
    Outcome outcome = Outcome::refused;
    std::string bytes;
  };
  // (MIME type or X target name, bytes)
  using Offers = std::vector<std::pair<std::string, std::string>>;

  // Connects to $DISPLAY; nothing when there is no X server or it lacks XFixes. Content larger
  // than `sizeLimit` bytes is abandoned without being kept.
  static std::unique_ptr<XcbSelection> open(std::size_t sizeLimit,
                                            const std::string& selection = "CLIPBOARD");
  ~XcbSelection();
  XcbSelection(const XcbSelection&) = delete;
  XcbSelection& operator=(const XcbSelection&) = delete;

  // How many times another program took the selection since open() returned. Taking it through
  // own() does not count.
  std::int64_t changeCount() const;

  // The target names the owner offers: empty when there is no owner or it answers with none;
  // nothing when it stopped answering.
  void readTargets(std::function<void(std::optional<std::vector<std::string>>)> done);

  // The owner's content as `target`. Reads run one after another, in the order asked.
  void read(const std::string& target, std::function<void(Read)> done);

  // Takes the selection with these targets and answers for them until another program takes
  // it. Returns once the server made this process the owner (true), or could not (false).
  bool own(Offers offers);

 private:
  class Worker;
  explicit XcbSelection(std::unique_ptr<Worker> worker);

  std::unique_ptr<Worker> worker_;
};

}  // namespace launcher
