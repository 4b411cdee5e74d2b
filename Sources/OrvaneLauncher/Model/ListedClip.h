#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>

#include "Sources/LauncherCore/ClipboardItem.h"

namespace launcher {

// One item of the clipboard list: the item, shared, so that filtering, selecting and painting
// never copy its content (a text may be 20,000,000 bytes), and its one-line title, worked out
// once when the list loads from the beginning of the content only. Immutable once made, so it
// may be read from any thread.
struct ListedClip {
  std::shared_ptr<const ClipboardItem> item;
  // A text's first and last blanks dropped and its line feeds turned into spaces; the name of a
  // files item's first file ("File" when it has none). Empty for an image, whose title is its
  // pixel size (the views read that from the picture).
  QString title;

  static ListedClip of(ClipboardItem item);
};

// How much of a content a title is made from: a row shows one line of about fifty characters,
// and a file path is at most 4,096 bytes.
inline constexpr std::size_t clipTitleBytes = 8192;

// The title of a text or files item (see ListedClip::title), from its first `clipTitleBytes`
// bytes after any leading blanks.
QString clipTitle(const ClipboardItem& item);

// What the clipboard filter compares: the text case-folded, as UTF-8, so that a case-blind
// "contains" becomes a byte search.
std::string foldedForSearch(std::string_view text);

}  // namespace launcher
