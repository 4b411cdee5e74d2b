#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/Sources/OrvaneLauncher/Clipboard/XcbTestClient.h"

namespace clipboardtest {

// Another program's clipboard: owns CLIPBOARD with the given targets and answers requests for
// them, the way a toolkit does, with what xclip cannot do: several targets at once, incremental
// transfers in small pieces, and holding content requests until the test releases them.
class TestClipboardOwner : public XcbTestClient {
 public:
  struct Options {
    // Content larger than this goes incrementally (INCR) in pieces of this size; 0: never.
    std::size_t incrementalPiece = 0;
    // The size an incremental transfer announces; the true size when not given. (It is only a
    // lower bound, so a reader must not trust it.)
    std::optional<std::uint32_t> announcedSize = std::nullopt;
    // Content requests wait for release() (TARGETS is always answered at once). Held requests
    // are answered anyway after `holdLimit`, so that a test whose main thread blocks still ends.
    bool holdRequests = false;
    std::chrono::seconds holdLimit{20};
  };

  // (target, bytes)
  using Offers = std::vector<std::pair<std::string, std::string>>;

  // Returns once the selection is owned.
  explicit TestClipboardOwner(Offers offers);
  TestClipboardOwner(Offers offers, const Options& options);
  ~TestClipboardOwner() override;

  // Whether a content request arrived and is held.
  bool holding();
  // How many requests for this target arrived.
  std::size_t requests(const std::string& target);
  // How many incremental transfers a reader took to their end.
  std::size_t completedTransfers();
  // Answers the held requests; true when one was still held (not answered by the hold limit).
  bool release();

 private:
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string bytes;
    std::size_t sent = 0;
    bool finished = false;
  };

  void handle(xcb_generic_event_t* event) override;
  std::chrono::milliseconds tick() override;
  void answer(const xcb_selection_request_event_t& request);

  Options options_;
  std::map<xcb_atom_t, std::string> offers_;
  xcb_window_t window_;
  std::vector<xcb_selection_request_event_t> held_;
  std::chrono::steady_clock::time_point holdEnds_;
  bool released_ = false;
  std::map<xcb_atom_t, std::size_t> requests_;
  std::vector<Transfer> transfers_;
};

}  // namespace clipboardtest
