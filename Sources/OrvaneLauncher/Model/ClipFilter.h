#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/ListedClip.h"

namespace launcher {

// The clipboard list as loaded from the store and its case-blind filter. Each item's text is
// case-folded once per load, so that a key press is a byte search and never converts a text
// again: small texts at once, large ones (up to 20,000,000 bytes, a tenth of a second or more
// to fold) on the global thread pool. Until a large text's fold arrives, the filter leaves
// that item out; the owner hears of the arrival and filters again.
//
// Main thread only; the folding threads reach the filter only through the main event loop and
// never after it is gone.
class ClipFilter final {
 public:
  ClipFilter();
  ~ClipFilter();
  ClipFilter(const ClipFilter&) = delete;
  ClipFilter& operator=(const ClipFilter&) = delete;

  // Replaces the list. `folded` runs on the main thread once the large texts are folded (not
  // when there are none, and not after a later load or the filter's end).
  void load(std::vector<ClipboardItem> items, std::function<void()> folded);

  // The items whose text contains `text` without regard to case, in the list's order; all of
  // them for an empty text.
  std::vector<ListedClip> matching(const std::string& text);

  // Contents up to this size are folded while the list loads.
  static constexpr std::size_t foldedAtOnce = 256 * 1024;

 private:
  std::vector<ListedClip> all_;
  // Per item of all_: its folded text, or null while it is being folded.
  std::vector<std::shared_ptr<const std::string>> folded_;
  // Earlier searches of this load and the items each matched: a text seen before (a letter
  // deleted) is answered from here, and a text that extends one (the next letter typed) is
  // looked for only among the matches of the longest one it extends.
  std::map<std::string, std::vector<std::size_t>> searched_;
  // Grows with every load; a fold of an earlier load is dropped. Shared weakly with the folding
  // threads, so that a late fold finds out that the filter is gone.
  std::shared_ptr<int> generation_;
};

}  // namespace launcher
