#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::LauncherKeychain {

// The launcher's secrets in the Secret Service (libsecret): items with the attributes
// service = "com.valdrenik.orvane.launcher" and account = the account name, values as bytes.
// Accounts: "clipboard-key" (32 raw bytes) and "orvane-session" (the token's UTF-8 bytes).
//
// Every call is a blocking D-Bus round trip: safe from any thread, best kept off the main one.
// Nothing is cached and nothing ever prompts.

inline constexpr std::int32_t statusFound = 0;
// Only when a search that unlocks nothing proves that no such item exists.
inline constexpr std::int32_t statusNotFound = -25300;
// The item exists but its collection is locked; reading it would need a prompt.
inline constexpr std::int32_t statusLocked = -25308;
// No Secret Service answers on the session bus, or it failed.
inline constexpr std::int32_t statusUnavailable = -25291;

struct ReadResult {
  std::optional<std::string> data;  // the item's bytes, when it was read
  std::int32_t status = 0;          // statusFound, statusNotFound, or another non-zero failure
                                    // (locked collection, dismissed prompt, no Secret Service)
};

ReadResult read(std::string_view account);

// Replaces the account's item with `bytes`; true when it was stored.
bool write(std::string_view account, std::string_view bytes);

// Deletes the account's item; a missing item is fine.
void remove(std::string_view account);

}  // namespace launcher::LauncherKeychain
