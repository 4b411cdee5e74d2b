#pragma once

#include <optional>
#include <string>

namespace launcher::ClipboardKey {

// The key that seals the clipboard history, kept in the keychain under "clipboard-key". A new
// 32-byte random key is made only when the keychain proves that none exists, and is used only
// once it is stored, so nothing is ever sealed with a key that is lost at exit. Nothing when
// the keychain cannot be read, holds no data, or refuses the new key. Blocks on the keychain:
// call it off the main thread.
std::optional<std::string> load();

}  // namespace launcher::ClipboardKey
