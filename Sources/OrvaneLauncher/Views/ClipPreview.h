#pragma once

#include <cstdint>
#include <optional>

#include <QImage>
#include <QWidget>

#include "Sources/LauncherCore/AgendaLabel.h"
#include "Sources/LauncherCore/ClipboardItem.h"

class QLabel;
class QPlainTextEdit;

namespace launcher {

class FittedImage;

// The right side of the clipboard screen: the selected item's content (an image scaled to fit,
// or its text, selectable, in a monospaced font for files), a divider, and a line with the
// application it came from and how long ago it was copied. Empty when no item is selected.
class ClipPreview final : public QWidget {
  Q_OBJECT

 public:
  explicit ClipPreview(QWidget* parent = nullptr);

  // Shows `clip`, its age told as seen from `now`; nothing for no item.
  void setClip(const std::optional<ClipboardItem>& clip, Date now);

  // The parts, for the tests that read the widget tree.
  QPlainTextEdit* text() const { return text_; }
  QLabel* source() const { return source_; }
  QLabel* age() const { return age_; }
  // The full image shown; null when none is.
  QImage image() const;

 private:
  const QImage& decoded(const ClipboardItem& clip);

  QWidget* body_;
  FittedImage* image_;
  QPlainTextEdit* text_;
  QLabel* source_;
  QLabel* age_;
  AgendaLabel::Calendar calendar_;
  // The last image decoded, so that redrawing the same selection does not decode it again.
  std::optional<ClipboardItem> decodedClip_;
  QImage decodedImage_;
};

}  // namespace launcher
