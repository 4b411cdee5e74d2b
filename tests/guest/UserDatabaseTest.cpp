/*
 * Resolves user specs such as "alice:staff" against fixed passwd and group texts, and compares the
 * ids, extra groups and home folder, or the exact error text. Two tests build their database from
 * the same pair of texts, while a third loads one from a folder that does not exist. The number
 * parser is also tested by itself at the edges of uint32_t.
 */
#include "guest/agent/UserDatabase.h"

#include <gtest/gtest.h>

namespace guest {
namespace {

// A comment, a line without fields and a \r\n ending stand among the valid entries, so parsing has
// to get past them without losing the users that follow.
const char* passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "# a comment\n"
    "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
    "broken line\n"
    "bob:x:1001:100::/home/bob:/bin/sh\r\n"
    "42:x:4242:4242::/home/numeric:/bin/sh\n";
const char* group =
    "root:x:0:\n"
    "users:x:100:\n"
    "alice:x:1000:\n"
    "staff:x:50:alice,bob\n"
    "wheel:x:10:bob\n"
    "docs:x:2000:carol,alice\n";

TEST(UserDatabaseTest, ResolvesNamesNumbersAndGroups) {
  UserDatabase users(passwd, group);
  struct Case {
    const char* spec;
    uint32_t uid;
    uint32_t gid;
    std::vector<uint32_t> groups;
    const char* home;
  };
  // The extra groups are those whose member list names the user, in file order: bob gets {50, 10},
  // not a sorted list. A group in the spec replaces only the gid. A number without an entry serves
  // as both uid and gid, with no groups and no home.
  const Case cases[] = {
      {"root", 0, 0, {}, "/root"},
      {"alice", 1000, 1000, {50, 2000}, "/home/alice"},
      {"bob", 1001, 100, {50, 10}, "/home/bob"},
      {"alice:staff", 1000, 50, {50, 2000}, "/home/alice"},
      {"alice:77", 1000, 77, {50, 2000}, "/home/alice"},
      {"1000", 1000, 1000, {50, 2000}, "/home/alice"},
      {"1000:wheel", 1000, 10, {50, 2000}, "/home/alice"},
      {"5000", 5000, 5000, {}, ""},
      {"5000:6000", 5000, 6000, {}, ""},
      // A name made of digits is a name first.
      {"42", 4242, 4242, {}, "/home/numeric"},
  };
  for (const Case& c : cases) {
    ResolvedUser resolved = users.resolve(c.spec);
    EXPECT_EQ(resolved.uid, c.uid) << c.spec;
    EXPECT_EQ(resolved.gid, c.gid) << c.spec;
    EXPECT_EQ(resolved.groups, c.groups) << c.spec;
    EXPECT_EQ(resolved.home, c.home) << c.spec;
  }
}

TEST(UserDatabaseTest, UnknownNamesFailInsteadOfBecomingRoot) {
  UserDatabase users(passwd, group);
  struct Case {
    const char* spec;
    const char* message;
  };
  // 4294967296 is 2^32 and would become 0, root's uid, if cut to 32 bits. It has to fail as an
  // unknown name instead.
  const Case cases[] = {
      {"mallory", "user \"mallory\" not found in the computer's /etc/passwd"},
      {"alice:nogroup", "group \"nogroup\" not found in the computer's /etc/group"},
      {"alice:", "user \"alice:\" names no group"},
      {":staff", "user \":staff\" names no user"},
      {"4294967296", "user \"4294967296\" not found in the computer's /etc/passwd"},
      {"-1", "user \"-1\" not found in the computer's /etc/passwd"},
  };
  for (const Case& c : cases) {
    try {
      users.resolve(c.spec);
      ADD_FAILURE() << c.spec << " resolved";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(UserDatabaseTest, MissingFilesResolveNumbersOnly) {
  UserDatabase users = UserDatabase::load("/nonexistent-root-for-test");
  EXPECT_EQ(users.resolve("7:8").gid, 8u);
  EXPECT_THROW(users.resolve("root"), std::runtime_error);
}

TEST(UserDatabaseTest, ParseIdAcceptsOnlyPlainDecimal) {
  EXPECT_EQ(parseId("0"), 0u);
  EXPECT_EQ(parseId("4294967295"), 4294967295u);
  for (const char* text : {"", "4294967296", "+1", "-0", "1a", " 1", "12345678901"}) {
    EXPECT_FALSE(parseId(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace guest
