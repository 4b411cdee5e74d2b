#pragma once

// Resolving a process's user in the computer's own /etc/passwd and /etc/group (there is no name
// service inside the machine: the files are the truth, and an unknown name is an error, never
// root by accident).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace guest {

struct PasswdEntry {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string home;
};

struct GroupEntry {
  std::string name;
  uint32_t gid = 0;
  std::vector<std::string> members;
};

struct ResolvedUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups
  std::string home;              // empty when unknown
};

class UserDatabase {
 public:
  // From the texts of /etc/passwd and /etc/group; malformed lines are skipped.
  UserDatabase(std::string_view passwd, std::string_view group);
  // Reads the files below `root`; a missing file counts as empty.
  static UserDatabase load(const std::string& root = "/");

  // `spec` is "user" or "user:group", each a name or a number. A user given by name takes its
  // group and home from /etc/passwd and its supplementary groups from /etc/group; a number that
  // names no entry is used as it is. Throws std::runtime_error naming what did not resolve.
  ResolvedUser resolve(std::string_view spec) const;

  const PasswdEntry* findUser(std::string_view name) const;
  const PasswdEntry* findUser(uint32_t uid) const;
  const GroupEntry* findGroup(std::string_view name) const;

 private:
  std::vector<PasswdEntry> users_;
  std::vector<GroupEntry> groups_;
};

// Reads a decimal unsigned 32-bit number made of digits only.
std::optional<uint32_t> parseId(std::string_view text);

}  // namespace guest
