#include "Sources/OrvaneLauncher/Model/UsageMemory.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Sources/LauncherCore/AtomicFile.h"
#include "text/JsonText.h"

namespace launcher {
namespace {

// The defaults file as one JSON object; anything else reads as an empty one.
nlohmann::json readDefaults(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return nlohmann::json::object();
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto json = nlohmann::json::parse(bytes.str(), nullptr, false);
  return json.is_object() ? json : nlohmann::json::object();
}

}  // namespace

UsageMemory::UsageMemory(std::filesystem::path defaultsFile)
    : defaultsFile_(std::move(defaultsFile)) {
  writer_.setMaxThreadCount(1);
  const auto defaults = readDefaults(defaultsFile_);
  const auto usage = defaults.find(key);
  if (usage == defaults.end() || !usage->is_object())
    return;
  std::map<std::string, std::array<double, 2>> entries;
  for (const auto& [id, list] : usage->items()) {
    if (!list.is_array() ||
        !std::all_of(list.begin(), list.end(), [](const auto& n) { return n.is_number(); }))
      return;  // not a dictionary of number lists: ignored as a whole
    // A list too short to hold a count and a time counts as a row never run.
    entries[id] = list.size() >= 2
                      ? std::array<double, 2>{list[0].get<double>(), list[1].get<double>()}
                      : std::array<double, 2>{0, 0};
  }
  entries_ = std::move(entries);
}

UsageMemory::~UsageMemory() {
  flush();
}

void UsageMemory::record(const std::string& id, Date now) {
  auto& entry = entries_[id];
  entry = {count(id) + 1, secondsSince1970(now)};
  writer_.start([file = defaultsFile_, entries = entries_] {
    // The file is read again because it holds other settings than ours, which stay.
    auto defaults = readDefaults(file);
    defaults[key] = nlohmann::json::object();
    for (const auto& [rowId, values] : entries)
      defaults[key][rowId] = {values[0], values[1]};
    try {
      std::filesystem::create_directories(file.parent_path());
      writeFileAtomically(file, text::dumpJson(defaults));
    } catch (const std::exception&) {
      // The counts still rank this run's rows; the next record tries the file again.
    }
  });
}

void UsageMemory::flush() {
  writer_.waitForDone();
}

std::vector<std::string> UsageMemory::recent(size_t limit) const {
  std::vector<std::pair<double, std::string>> byTime;
  for (const auto& [id, values] : entries_)
    byTime.emplace_back(values[1], id);
  std::stable_sort(byTime.begin(), byTime.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> ids;
  for (size_t i = 0; i < byTime.size() && i < limit; ++i)
    ids.push_back(byTime[i].second);
  return ids;
}

double UsageMemory::count(const std::string& id) const {
  const auto entry = entries_.find(id);
  if (entry == entries_.end())
    return 0;
  const double count = entry->second[0];
  // A count that no integer holds means nothing; such a row has no uses.
  constexpr double largest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (!std::isfinite(count) || count >= largest || count <= -largest)
    return 0;
  return std::trunc(count);
}

}  // namespace launcher
