/*
 * Turns clipboard kinds into their stored names and back, both from one switch, and yields an
 * item's bytes as repaired text.
 */
#include "Sources/LauncherCore/ClipboardItem.h"

#include "text/UnicodeText.h"

namespace launcher {

std::string_view rawValue(ClipboardKind kind) {
  switch (kind) {
    case ClipboardKind::text:
      return "text";
    case ClipboardKind::image:
      return "image";
    case ClipboardKind::files:
      return "files";
  }
  return "text";
}

std::optional<ClipboardKind> clipboardKindFromRawValue(std::string_view raw) {
  // A new kind must join this list too, or its stored name would not be recognised.
  for (ClipboardKind kind : {ClipboardKind::text, ClipboardKind::image, ClipboardKind::files}) {
    if (rawValue(kind) == raw)
      return kind;
  }
  return std::nullopt;
}

std::string ClipboardItem::text() const {
  return text::repairedUtf8(content);
}

}  // namespace launcher
