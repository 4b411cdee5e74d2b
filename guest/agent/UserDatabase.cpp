#include "guest/agent/UserDatabase.h"

#include <stdexcept>

#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

std::vector<std::string> splitFields(std::string_view line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t end = line.find(separator, start);
    fields.emplace_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return fields;
    }
    start = end + 1;
  }
}

template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty() && line.front() != '#') {
      visit(line);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
}

// The file's bytes; "" for a file that is missing or cannot be read, as a computer without
// /etc/group simply has no groups. Plain reads: under emulation the first use of iostreams costs
// the guest milliseconds of code translation on every start.
std::string readFileOrNothing(const std::string& path) {
  try {
    return readFile(path);
  } catch (const std::runtime_error&) {
    return "";
  }
}

}  // namespace

std::optional<uint32_t> parseId(std::string_view text) {
  if (text.empty() || text.size() > 10) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

UserDatabase::UserDatabase(std::string_view passwd, std::string_view group) {
  forEachLine(passwd, [&](std::string_view line) {
    auto fields = splitFields(line, ':');
    if (fields.size() < 4 || fields[0].empty()) {
      return;
    }
    auto uid = parseId(fields[2]);
    auto gid = parseId(fields[3]);
    if (!uid || !gid) {
      return;
    }
    users_.push_back({fields[0], *uid, *gid, fields.size() > 5 ? fields[5] : std::string()});
  });
  forEachLine(group, [&](std::string_view line) {
    auto fields = splitFields(line, ':');
    if (fields.size() < 3 || fields[0].empty()) {
      return;
    }
    auto gid = parseId(fields[2]);
    if (!gid) {
      return;
    }
    GroupEntry entry{fields[0], *gid, {}};
    if (fields.size() > 3 && !fields[3].empty()) {
      entry.members = splitFields(fields[3], ',');
    }
    groups_.push_back(std::move(entry));
  });
}

UserDatabase UserDatabase::load(const std::string& root) {
  std::string base = root == "/" ? "" : root;
  return UserDatabase(readFileOrNothing(base + "/etc/passwd"),
                      readFileOrNothing(base + "/etc/group"));
}

const PasswdEntry* UserDatabase::findUser(std::string_view name) const {
  for (const auto& user : users_) {
    if (user.name == name) {
      return &user;
    }
  }
  return nullptr;
}

const PasswdEntry* UserDatabase::findUser(uint32_t uid) const {
  for (const auto& user : users_) {
    if (user.uid == uid) {
      return &user;
    }
  }
  return nullptr;
}

const GroupEntry* UserDatabase::findGroup(std::string_view name) const {
  for (const auto& group : groups_) {
    if (group.name == name) {
      return &group;
    }
  }
  return nullptr;
}

ResolvedUser UserDatabase::resolve(std::string_view spec) const {
  size_t colon = spec.find(':');
  std::string_view userPart = spec.substr(0, colon);
  std::optional<std::string_view> groupPart;
  if (colon != std::string_view::npos) {
    groupPart = spec.substr(colon + 1);
  }
  if (userPart.empty()) {
    throw std::runtime_error("user \"" + std::string(spec) + "\" names no user");
  }

  ResolvedUser resolved;
  const PasswdEntry* entry = findUser(userPart);
  if (entry == nullptr) {
    auto uid = parseId(userPart);
    if (!uid) {
      throw std::runtime_error("user \"" + std::string(userPart) +
                               "\" not found in the computer's /etc/passwd");
    }
    resolved.uid = *uid;
    entry = findUser(*uid);
    // A bare number without an entry gets the group of the same number, as a number alone does.
    resolved.gid = entry ? entry->gid : *uid;
  } else {
    resolved.uid = entry->uid;
    resolved.gid = entry->gid;
  }
  if (entry != nullptr) {
    resolved.home = entry->home;
    for (const auto& group : groups_) {
      for (const auto& member : group.members) {
        if (member == entry->name && group.gid != resolved.gid) {
          resolved.groups.push_back(group.gid);
          break;
        }
      }
    }
  }

  if (groupPart) {
    if (groupPart->empty()) {
      throw std::runtime_error("user \"" + std::string(spec) + "\" names no group");
    }
    if (const GroupEntry* group = findGroup(*groupPart)) {
      resolved.gid = group->gid;
    } else if (auto gid = parseId(*groupPart)) {
      resolved.gid = *gid;
    } else {
      throw std::runtime_error("group \"" + std::string(*groupPart) +
                               "\" not found in the computer's /etc/group");
    }
  }
  return resolved;
}

}  // namespace guest
