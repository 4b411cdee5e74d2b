#pragma once

#include <optional>

#include <QImage>

#include "Sources/LauncherCore/ClipboardItem.h"

namespace launcher {

// Thumbnails of image items with the pixel size of the full image, made once and kept for the
// whole run. Main thread only (the cache has no lock).
//
// The store hands a deleted item's id to the next new item, so an entry is remembered with a
// fingerprint of the content it was made from: an item whose content differs from the entry's
// gets a new thumbnail in its place instead of an old one's picture and size.
namespace ClipPicture {

struct Info {
  QImage thumbnail;  // at most 84 pixels on its longer side, turned upright
  int width = 0;     // of the full image, in pixels
  int height = 0;
};

// The item's picture, or nothing when its content is not a readable image. A failure is not
// kept, so the next call tries again.
std::optional<Info> info(const ClipboardItem& item);

// The full image, turned upright; null when the content is not a readable image.
QImage decode(const ClipboardItem& item);

}  // namespace ClipPicture

}  // namespace launcher
