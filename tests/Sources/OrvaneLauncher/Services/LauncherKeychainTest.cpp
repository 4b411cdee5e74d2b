/*
 * Checks reading, writing and removing secrets in a desktop keyring, with a KeyringSession set up
 * first in each test. An item is identified by its service and account attributes, and the
 * secret-tool command serves as an independent client to confirm that. The statuses carry the main
 * rule: not found means the item is known to be absent, while a keyring that cannot be read must
 * give some other status.
 */
#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/desktop/KeyringSession.h"

namespace {

using launcher::LauncherKeychain::read;
using launcher::LauncherKeychain::remove;
using launcher::LauncherKeychain::statusFound;
using launcher::LauncherKeychain::statusNotFound;
using launcher::LauncherKeychain::write;
using testsupport::KeyringSession;

// The service attribute that the stored items must carry; the lookups made outside the launcher's
// functions depend on it.
constexpr char service[] = "com.valdrenik.orvane.launcher";

// What a shell command printed on standard output.
std::string outputOf(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    // Appending by count keeps NUL bytes and output longer than one buffer.
    output.append(buffer, count);
  }
  ::pclose(pipe);
  return output;
}

// Returns item paths, not secrets, so it can also compare the items while the keyring is locked.
std::vector<std::string> itemsOf(const KeyringSession& session, const std::string& account) {
  return session.itemPaths({{"service", service}, {"account", account}});
}

TEST(LauncherKeychain, AnAccountNeverWrittenIsNotFound) {
  KeyringSession session;
  const auto result = read("orvane-session");
  EXPECT_EQ(result.status, statusNotFound);
  EXPECT_FALSE(result.data);
}

TEST(LauncherKeychain, AWriteReplacesTheOneItemOfTheAccount) {
  KeyringSession session;
  ASSERT_TRUE(write("orvane-session", "first-token"));
  ASSERT_TRUE(write("orvane-session", "second/token"));

  const auto result = read("orvane-session");
  EXPECT_EQ(result.status, statusFound);
  EXPECT_EQ(result.data, "second/token");
  EXPECT_EQ(itemsOf(session, "orvane-session").size(), 1u);
  // Other tools find the token by the two attributes alone.
  EXPECT_EQ(
      outputOf(std::string("secret-tool lookup service ") + service + " account orvane-session"),
      "second/token");
}

TEST(LauncherKeychain, ValuesAreRawBytes) {
  KeyringSession session;
  std::string key;
  // The steps of 37 wrap at 256: 0 gives NUL, 4 gives 148 and 7 gives 3, so the key is neither a C
  // string nor plain text.
  for (int byte = 0; byte < 32; ++byte) {
    key.push_back(static_cast<char>(byte * 37 % 256));  // NUL and bytes that are not UTF-8
  }
  ASSERT_TRUE(write("clipboard-key", key));
  EXPECT_EQ(read("clipboard-key").data, key);
  EXPECT_EQ(read("orvane-session").status, statusNotFound);
}

TEST(LauncherKeychain, AnItemOfAnotherServiceIsNeitherReadNorReplaced) {
  KeyringSession session;
  // Called for its effect only. It returns after the command has ended, so the foreign item exists
  // before the read, and printf adds no line break that would spoil the later comparison.
  outputOf(
      "printf other | secret-tool store --label=other service org.example.other account "
      "clipboard-key");
  EXPECT_EQ(read("clipboard-key").status, statusNotFound);
  ASSERT_TRUE(write("clipboard-key", "ours"));
  remove("clipboard-key");
  EXPECT_EQ(outputOf("secret-tool lookup service org.example.other account clipboard-key"),
            "other");
}

TEST(LauncherKeychain, RemoveDeletesTheItemAndAcceptsAMissingOne) {
  KeyringSession session;
  // Nothing has been stored yet, so this is the removal of a missing item.
  remove("orvane-session");
  ASSERT_TRUE(write("orvane-session", "token"));
  remove("orvane-session");
  EXPECT_EQ(read("orvane-session").status, statusNotFound);
}

// A key that merely cannot be read must never look missing: the caller would replace it.
TEST(LauncherKeychain, ALockedItemIsNotReportedMissingAndIsNotReplaced) {
  KeyringSession session;
  ASSERT_TRUE(write("clipboard-key", "the key"));
  // Taken before locking, so that the last check can show that neither the refused write nor the
  // removal changed the set of items.
  const auto before = itemsOf(session, "clipboard-key");
  session.lock();

  const auto locked = read("clipboard-key");
  EXPECT_NE(locked.status, statusFound);
  EXPECT_NE(locked.status, statusNotFound);
  EXPECT_FALSE(locked.data);
  EXPECT_FALSE(write("clipboard-key", "another key"));
  remove("clipboard-key");
  EXPECT_EQ(itemsOf(session, "clipboard-key"), before);
}

TEST(LauncherKeychain, WithoutASecretServiceNothingIsFoundOrStored) {
  for (const auto keyring : {KeyringSession::Keyring::none, KeyringSession::Keyring::locked}) {
    KeyringSession session(keyring);
    const auto result = read("orvane-session");
    EXPECT_NE(result.status, statusFound);
    EXPECT_FALSE(result.data);
    EXPECT_FALSE(write("orvane-session", "token"));
    // Only the session without any keyring must avoid "not found"; the locked one is held just to
    // not finding a value.
    if (keyring == KeyringSession::Keyring::none) {
      EXPECT_NE(result.status, statusNotFound);
    }
  }
}

}  // namespace
