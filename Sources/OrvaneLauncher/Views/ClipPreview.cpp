#include "Sources/OrvaneLauncher/Views/ClipPreview.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include "Sources/OrvaneLauncher/Views/ClipPicture.h"
#include "Sources/OrvaneLauncher/Views/Divider.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/RelativeAge.h"
#include "text/UnicodeText.h"

namespace launcher {

// An image scaled to fit the widget, its aspect ratio kept, in the middle.
class FittedImage final : public QWidget {
 public:
  explicit FittedImage(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

  void setImage(const QImage& image) {
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) {
      return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF shown = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    painter.drawImage(
        QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown),
        image_);
  }

 private:
  QImage image_;
};

namespace {

QLabel* detailLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(systemFont(12));
  setTextColour(*label, secondaryText());
  return label;
}

}  // namespace

ClipPreview::ClipPreview(QWidget* parent)
    : QWidget(parent), calendar_(AgendaLabel::Calendar::current()) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  body_ = new QWidget(this);
  outer->addWidget(body_);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);

  image_ = new FittedImage(body_);
  text_ = new QPlainTextEdit(body_);
  text_->setReadOnly(true);
  blendIntoPanel(*text_);
  // A click may take the focus, so that the selected text can be copied.
  text_->setFocusPolicy(Qt::ClickFocus);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->document()->setDocumentMargin(0);
  QPalette palette = text_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, primaryText());
  text_->setPalette(palette);

  source_ = detailLabel(body_);
  age_ = detailLabel(body_);
  auto* details = new QHBoxLayout;
  details->setContentsMargins(0, 0, 0, 0);
  details->addWidget(source_);
  details->addStretch(1);
  details->addWidget(age_);

  layout->addWidget(image_, 1);
  layout->addWidget(text_, 1);
  layout->addWidget(new Divider(Qt::Horizontal, body_));
  layout->addLayout(details);
  body_->hide();
}

void ClipPreview::setClip(std::shared_ptr<const ClipboardItem> clip, Date now) {
  body_->setVisible(clip != nullptr);
  if (!clip) {
    image_->setImage({});
    text_->clear();
    textClip_.reset();
    shownText_ = {};
    return;
  }
  const bool isImage = clip->kind == ClipboardKind::image;
  image_->setVisible(isImage);
  text_->setVisible(!isImage);
  if (isImage) {
    showImage(clip);
    text_->clear();
    textClip_.reset();
    shownText_ = {};
  } else {
    image_->setImage({});
    showText(clip);
  }
  source_->setText(QString::fromStdString(clip->sourceName.value_or("Unknown app")));
  age_->setText(QString::fromStdString(relativeAge(clip->createdAt, now, calendar_)));
}

void ClipPreview::showText(const std::shared_ptr<const ClipboardItem>& clip) {
  std::string_view shown = clip->content;
  if (shown.size() > textBytes) {
    shown = shown.substr(0, textBytes);
    // Not into the middle of a character.
    while (!shown.empty() &&
           (static_cast<unsigned char>(clip->content[shown.size()]) & 0xC0) == 0x80) {
      shown.remove_suffix(1);
    }
  }
  // A list read again holds new copies of the same items: what is shown is told by its bytes,
  // so that the preview is not laid out again for the same text.
  const bool same = textClip_ && textClip_->kind == clip->kind && shownText_ == shown;
  textClip_ = clip;
  shownText_ = shown;  // into the content textClip_ keeps alive
  if (same) {
    return;
  }
  QFont font = systemFont(13);
  if (clip->kind == ClipboardKind::files) {
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
  }
  text_->setFont(font);
  text_->setPlainText(QString::fromStdString(text::repairedUtf8(shown)));
}

void ClipPreview::showImage(const std::shared_ptr<const ClipboardItem>& clip) {
  // A list read again holds new copies of the same items: the same bytes need no new decoding.
  // The first copy stays the one told apart by, so that a decoding under way is still taken.
  if (decodedClip_ == clip || (decodedClip_ && *decodedClip_ == *clip)) {
    if (!decodedImage_.isNull())
      image_->setImage(decodedImage_);
    return;
  }
  decodedClip_ = clip;
  decodedImage_ = {};
  // Decoding a large image takes tens of milliseconds: it is done on a worker, and the thumbnail,
  // when made already, stands in until then.
  const std::optional<ClipPicture::Info> thumbnail = ClipPicture::info(clip);
  image_->setImage(thumbnail ? thumbnail->thumbnail : QImage());
  QThreadPool::globalInstance()->start([preview = QPointer(this), clip] {
    QImage image = ClipPicture::decode(*clip);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [preview, clip, image = std::move(image)] {
          // Dropped when another item was selected meanwhile.
          if (!preview || preview->decodedClip_ != clip)
            return;
          preview->decodedImage_ = image;
          preview->image_->setImage(image);
        },
        Qt::QueuedConnection);
  });
}

QImage ClipPreview::image() const {
  return image_->isVisibleTo(this) ? decodedImage_ : QImage();
}

}  // namespace launcher
