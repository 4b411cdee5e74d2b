/*
 * Fetches the key from the keychain and, on a definite not-found only, generates and stores one;
 * after other failed reads a fresh key could not open history already sealed with the old one.
 */
#include "Sources/OrvaneLauncher/Clipboard/ClipboardKey.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"

namespace launcher::ClipboardKey {
namespace {

constexpr const char* account = "clipboard-key";
constexpr int keyBytes = 32;

}  // namespace

std::optional<std::string> load() {
  LauncherKeychain::ReadResult stored = LauncherKeychain::read(account);
  if (stored.status == LauncherKeychain::statusNotFound) {
    std::string key(keyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), keyBytes) != 1)
      return std::nullopt;
    if (!LauncherKeychain::write(account, key)) {
      // Freeing the string would leave the key's bytes in memory; OPENSSL_cleanse is not optimised
      // away.
      OPENSSL_cleanse(key.data(), key.size());
      return std::nullopt;
    }
    return key;
  }
  if (stored.status != LauncherKeychain::statusFound || !stored.data)
    return std::nullopt;
  return stored.data;
}

}  // namespace launcher::ClipboardKey
