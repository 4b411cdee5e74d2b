/*
 * Checks when the key that opens the clipboard history is made, reused or withheld, with a fresh
 * KeyringSession for each state. The shared desktop must be up before a keyring is started on it.
 */
#include "Sources/OrvaneLauncher/Clipboard/ClipboardKey.h"

#include <gtest/gtest.h>

#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"
#include "tests/Sources/OrvaneLauncher/Clipboard/ClipboardDesktop.h"
#include "tests/support/desktop/KeyringSession.h"

namespace {

using testsupport::KeyringSession;

// These attributes must match those the key is stored under: otherwise the check that a locked
// keyring holds no item would pass whatever load() did.
const std::map<std::string, std::string> keyItem{{"service", "com.valdrenik.orvane.launcher"},
                                                 {"account", "clipboard-key"}};

TEST(ClipboardKeyTest, AMissingKeyIsMadeStoredAndThenReused) {
  clipboardtest::desktop();
  KeyringSession keyring;
  std::optional<std::string> made = launcher::ClipboardKey::load();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 32u);
  EXPECT_EQ(launcher::LauncherKeychain::read("clipboard-key").data, made);

  EXPECT_EQ(launcher::ClipboardKey::load(), made);
  // Equal keys alone would not show a duplicate entry; the count proves that the second load added
  // none.
  EXPECT_EQ(keyring.itemPaths(keyItem).size(), 1u);
}

TEST(ClipboardKeyTest, NoKeyWithoutAKeyringThatProvesThereIsNone) {
  clipboardtest::desktop();
  for (KeyringSession::Keyring state :
       {KeyringSession::Keyring::locked, KeyringSession::Keyring::none}) {
    SCOPED_TRACE(state == KeyringSession::Keyring::locked ? "locked" : "none");
    KeyringSession keyring(state);
    // A locked keyring cannot tell whether a key is already there, so load() gives nothing instead
    // of making a second one.
    EXPECT_EQ(launcher::ClipboardKey::load(), std::nullopt);
    if (state == KeyringSession::Keyring::locked) {
      EXPECT_TRUE(keyring.itemPaths(keyItem).empty()) << "no key is made while locked";
    }
  }
}

}  // namespace
