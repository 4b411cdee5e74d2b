#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <QImage>
#include <QWidget>

#include "Sources/LauncherCore/AgendaLabel.h"
#include "Sources/LauncherCore/ClipboardItem.h"

class QLabel;
class QPlainTextEdit;

namespace launcher {

class FittedImage;

// The right side of the clipboard screen: the selected item's content (an image scaled to fit,
// decoded on a worker thread with its thumbnail shown meanwhile, or its text, selectable, in a
// monospaced font for files), a divider, and a line with the application it came from and how
// long ago it was copied. Empty when no item is selected.
class ClipPreview final : public QWidget {
  Q_OBJECT

 public:
  explicit ClipPreview(QWidget* parent = nullptr);

  // Shows `clip`, its age told as seen from `now`; nothing for no item. Of a long text only the
  // first `textBytes` are shown: laying out a text of megabytes would hold the panel for
  // seconds, and its beginning is what tells the user which item it is.
  void setClip(std::shared_ptr<const ClipboardItem> clip, Date now);

  static constexpr std::size_t textBytes = 64 * 1024;

  // The parts, for the tests that read the widget tree.
  QPlainTextEdit* text() const { return text_; }
  QLabel* source() const { return source_; }
  QLabel* age() const { return age_; }
  // The full image shown; null when none is, also while it is being decoded.
  QImage image() const;

 private:
  // Shows the image of `clip`, decoded on a worker thread.
  void showImage(const std::shared_ptr<const ClipboardItem>& clip);
  void showText(const std::shared_ptr<const ClipboardItem>& clip);

  QWidget* body_;
  FittedImage* image_;
  QPlainTextEdit* text_;
  QLabel* source_;
  QLabel* age_;
  AgendaLabel::Calendar calendar_;
  // The image item shown last, so that redrawing the same selection does not decode it again;
  // its image once decoded (null until then).
  std::shared_ptr<const ClipboardItem> decodedClip_;
  // The item whose text is shown, so that redrawing the same selection lays out nothing.
  std::shared_ptr<const ClipboardItem> textClip_;
  std::string_view shownText_;  // the part of textClip_'s content shown
  QImage decodedImage_;
};

}  // namespace launcher
