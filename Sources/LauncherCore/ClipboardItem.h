#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Sources/LauncherCore/Date.h"

namespace launcher {

// What a stored clipboard item holds; its raw value is the text kept in the database.
enum class ClipboardKind { text, image, files };

// "text", "image" or "files".
std::string_view rawValue(ClipboardKind kind);
// The kind with that raw value, or nothing for any other text.
std::optional<ClipboardKind> clipboardKindFromRawValue(std::string_view raw);

// One stored clipboard entry as the store's listing returns it. Its identity is `id`.
struct ClipboardItem {
  std::int64_t id = 0;
  ClipboardKind kind = ClipboardKind::text;
  // The decrypted bytes: UTF-8 text, PNG bytes, or file paths joined by line feeds.
  std::string content;
  std::optional<std::string> sourceApp;   // identifier of the application it was copied from
  std::optional<std::string> sourceName;  // that application's display name
  Date createdAt;
  Date lastUsedAt;
  bool pinned = false;

  // The content as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
  std::string text() const;

  bool operator==(const ClipboardItem&) const = default;
};

}  // namespace launcher
