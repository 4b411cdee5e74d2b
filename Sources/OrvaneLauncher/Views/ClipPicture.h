#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QObject>

#include "Sources/LauncherCore/ClipboardItem.h"

namespace launcher {

// Thumbnails of image items with the pixel size of the full image. Decoding and scaling a large
// image takes tens of milliseconds, so a thumbnail is made on a worker thread, then kept for the
// whole run; its row shows the image symbol until then. Main thread only (the cache has no lock)
// but make() and decode(), which may run anywhere.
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

// The item's picture if it has been made: nothing while it is being made (the first call starts
// that, and made() is signalled when it is done), and nothing for content that is not a readable
// image.
std::optional<Info> info(const std::shared_ptr<const ClipboardItem>& item);

// Signals each picture that info() started once it is kept, so that rows waiting for it are
// drawn again.
class Notifier final : public QObject {
  Q_OBJECT

 signals:
  void made();
};
Notifier& notifier();

// How many pictures are being made now.
int inProgress();

// The picture made on the calling thread and not kept; nothing when the content is not a
// readable image.
std::optional<Info> make(const ClipboardItem& item);

// The full image, turned upright; null when the content is not a readable image.
QImage decode(const ClipboardItem& item);

}  // namespace ClipPicture

}  // namespace launcher
