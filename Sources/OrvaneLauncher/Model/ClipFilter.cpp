/*
 * Searches the loaded clips by folded text. The lists of clips and folded texts share one index,
 * and the hits of each folded query are cached as such indices. Loading replaces all three; large
 * texts are folded on a pool thread and filled in later through the application's event loop, and
 * until then searches skip them.
 */
#include "Sources/OrvaneLauncher/Model/ClipFilter.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QThreadPool>

namespace launcher {

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
  // glibc's memmem: a 20,000,000-byte text is searched within a few milliseconds.
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

ClipFilter::ClipFilter() : generation_(std::make_shared<int>(0)) {}

ClipFilter::~ClipFilter() = default;

void ClipFilter::load(std::vector<ClipboardItem> items, std::function<void()> folded) {
  // Outdates any folding still running: if this load makes the count 2, a result carrying 1 is
  // dropped on arrival.
  const int generation = ++*generation_;
  all_.clear();
  folded_.clear();
  searched_.clear();
  std::vector<std::pair<std::size_t, std::shared_ptr<const ClipboardItem>>> large;
  for (auto& item : items) {
    ListedClip listed = ListedClip::of(std::move(item));
    if (listed.item->content.size() <= foldedAtOnce) {
      folded_.push_back(std::make_shared<const std::string>(foldedForSearch(listed.item->content)));
    } else {
      // The null holds the clip's place, so that later indices still line up with the list of
      // clips.
      folded_.push_back(nullptr);
      large.emplace_back(all_.size(), listed.item);
    }
    all_.push_back(std::move(listed));
  }
  // With nothing left to fold, the callback is not called.
  if (large.empty()) {
    return;
  }
  // The worker uses only its captured items, not the filter, which may be gone by then; the posted
  // step checks the weak pointer before touching any member.
  QThreadPool::globalInstance()->start([this, generation, alive = std::weak_ptr(generation_),
                                        large = std::move(large),
                                        folded = std::move(folded)]() mutable {
    std::vector<std::pair<std::size_t, std::shared_ptr<const std::string>>> texts;
    for (const auto& [index, item] : large) {
      texts.emplace_back(index,
                         std::make_shared<const std::string>(foldedForSearch(item->content)));
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, generation, alive, texts = std::move(texts), folded = std::move(folded)] {
          const auto current = alive.lock();
          if (!current || *current != generation) {
            return;
          }
          for (const auto& [index, text] : texts) {
            folded_[index] = text;
          }
          // Searches so far left these items out.
          searched_.clear();
          // Called after the cache is cleared, so a search repeated from here includes the large
          // clips.
          folded();
        },
        Qt::QueuedConnection);
  });
}

std::vector<ListedClip> ClipFilter::matching(const std::string& text) {
  // An empty query also lists clips whose text is not folded yet.
  if (text.empty()) {
    return all_;
  }
  const std::string needle = foldedForSearch(text);
  auto matches = searched_.find(needle);
  if (matches == searched_.end()) {
    const std::vector<std::size_t>* candidates = nullptr;
    std::size_t longest = 0;
    // A text containing "clip" also contains "cli", so the hits of the longest cached prefix are
    // the only candidates. With "c" and "cli" cached, "clip" scans just the hits of "cli". Indices
    // stay ascending, which keeps the loaded order.
    for (const auto& [earlier, found] : searched_) {
      if (needle.starts_with(earlier) && earlier.size() >= longest) {
        candidates = &found;
        longest = earlier.size();
      }
    }
    std::vector<std::size_t> found;
    auto consider = [&](std::size_t index) {
      if (folded_[index] && contains(*folded_[index], needle)) {
        found.push_back(index);
      }
    };
    if (candidates) {
      std::for_each(candidates->begin(), candidates->end(), consider);
    } else {
      for (std::size_t index = 0; index < all_.size(); ++index) {
        consider(index);
      }
    }
    matches = searched_.emplace(needle, std::move(found)).first;
  }
  std::vector<ListedClip> listed;
  for (std::size_t index : matches->second) {
    listed.push_back(all_[index]);
  }
  return listed;
}

}  // namespace launcher
