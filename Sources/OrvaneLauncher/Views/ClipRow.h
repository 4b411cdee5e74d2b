#pragma once

#include <optional>

#include <QDateTime>
#include <QRect>
#include <QString>

#include "Sources/LauncherCore/ClipboardItem.h"
#include "Sources/OrvaneLauncher/Model/ListedClip.h"
#include "Sources/OrvaneLauncher/Views/ClipPicture.h"

class QPainter;

namespace launcher {

// One item of the clipboard list, 40 high: its picture (the thumbnail of an image, else a
// symbol for its kind), its one-line title and, when pinned, a pin in the accent colour. A
// selected row sits on a light rounded fill.
struct ClipRow {
  static constexpr int height = 40;

  const ListedClip& clip;
  const std::optional<ClipPicture::Info>& picture;  // clipPicture(clip.item)
  bool selected = false;

  // The listed title of a text or files item; an image's pixel size ("Image (1920×1080)", or
  // "Image" when it cannot be read).
  QString title() const;

  // Draws the row into `rect`.
  void paint(QPainter& painter, const QRect& rect) const;
};

// The picture a row shows for an item: an image's from ClipPicture, nothing for other kinds.
// Finding it hashes the item's whole content, so a list looks it up once and keeps it.
std::optional<ClipPicture::Info> clipPicture(const std::shared_ptr<const ClipboardItem>& clip);

// The heading an item is listed under: "Pinned", else by the local day of its last use against
// `today` (the local date of now, read once per list, which also loads the current time zone):
// "Today", "Yesterday" or "Earlier".
QString clipGroup(const ClipboardItem& clip, const QDate& today);

}  // namespace launcher
