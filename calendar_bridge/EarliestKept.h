#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// A listing answers only its first hundred items of thousands, with the total: this keeps the
// values of the smallest keys offered and counts the rest, so that the others are neither held
// nor sorted. One listing on one thread.

namespace calendar_bridge {

template <typename Key, typename Value>
class EarliestKept {
 public:
  struct Entry {
    Key key;
    Value value;
  };

  explicit EarliestKept(size_t most) : most_(most) {}

  // Keeps the value while it is among the `most` smallest keys offered; of equal keys, the one
  // offered first comes first.
  void offer(const Key& key, Value&& value) {
    ++total_;
    if (kept_.size() == most_ && !(key < kept_.back().key)) {
      return;
    }
    const auto after =
        std::upper_bound(kept_.begin(), kept_.end(), key,
                         [](const Key& offered, const Entry& kept) { return offered < kept.key; });
    kept_.insert(after, Entry{key, std::move(value)});
    if (kept_.size() > most_) {
      kept_.pop_back();
    }
  }

  // Takes what another keeper kept and counted, as if its offers had been made here. Where no
  // key offered to one keeper equals a key offered to the other, the outcome is the same
  // whichever order the offers came in.
  void merge(EarliestKept&& other) {
    for (Entry& entry : other.kept_) {
      offer(entry.key, std::move(entry.value));
    }
    total_ += other.total_ - other.kept_.size();
    other.kept_.clear();
    other.total_ = 0;
  }

  // By key.
  std::vector<Entry>& kept() { return kept_; }

  // The kept values, by key, each moved into what a listing answers.
  template <typename Listed, typename Make>
  std::vector<Listed> takeListed(Make make) {
    std::vector<Listed> listed;
    listed.reserve(kept_.size());
    for (Entry& entry : kept_) {
      listed.push_back(make(std::move(entry.value)));
    }
    kept_.clear();
    return listed;
  }
  // How many were offered in all.
  size_t total() const { return total_; }

 private:
  size_t most_;
  std::vector<Entry> kept_;
  size_t total_ = 0;
};

}  // namespace calendar_bridge
