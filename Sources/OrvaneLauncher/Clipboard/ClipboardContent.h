#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sources/LauncherCore/ClipboardItem.h"

namespace launcher::ClipboardContent {

// How clipboard content maps between X11 targets (MIME types) and the history's three kinds.
// Plain functions; the image conversion needs a Qt application object for its format plugins.

// One way to read the clipboard: a target and the kind it becomes.
struct Reading {
  std::string target;
  enum class As {
    files,       // text/uri-list: the local paths, joined by line feeds
    gnomeFiles,  // GNOME's copied-files list: "copy" or "cut", then the same URIs
    text,        // UTF-8 text
    png,         // image/png, kept byte for byte
    otherImage,  // another image type, converted to PNG
  } as;
};

// The readings to try, in order, for the offered targets: files (a URI list, or GNOME's
// copied-files list from a file manager that offers no URI list), then text, then PNG, then
// another image type the converter reads. The first that yields content wins.
std::vector<Reading> readingOrder(const std::vector<std::string>& targets);

// What a reading's bytes become: nothing when it yields no content (a URI list without local
// files, empty text, an image that does not decode).
std::optional<std::pair<ClipboardKind, std::string>> decode(const Reading& reading,
                                                            std::string bytes);

// The targets (and their bytes) under which an item goes back on the clipboard.
std::vector<std::pair<std::string, std::string>> offersFor(const ClipboardItem& item);
std::vector<std::pair<std::string, std::string>> offersForText(const std::string& text);

}  // namespace launcher::ClipboardContent
