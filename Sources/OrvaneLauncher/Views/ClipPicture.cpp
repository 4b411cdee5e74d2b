#include "Sources/OrvaneLauncher/Views/ClipPicture.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include <QBuffer>
#include <QImageReader>
#include <QThreadPool>

namespace launcher::ClipPicture {

namespace {

constexpr int thumbnailSide = 84;

struct Fingerprint {
  std::size_t size = 0;
  std::size_t hash = 0;

  bool operator==(const Fingerprint&) const = default;

  static Fingerprint of(const std::string& content) {
    return {content.size(), std::hash<std::string_view>{}(content)};
  }
};

struct Entry {
  Fingerprint fingerprint;
  std::optional<Info> info;  // once made; nothing while making it and for what is not an image
};

std::unordered_map<std::int64_t, Entry>& known() {
  static std::unordered_map<std::int64_t, Entry> entries;
  return entries;
}

int picturesInProgress = 0;

// Reads the content in place: the buffer only borrows the item's bytes.
struct Reader {
  explicit Reader(const ClipboardItem& item)
      : bytes(QByteArray::fromRawData(item.content.data(),
                                      static_cast<qsizetype>(item.content.size()))),
        buffer(&bytes) {
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setAutoTransform(true);
  }

  QByteArray bytes;
  QBuffer buffer;
  QImageReader reader;
};

}  // namespace

std::optional<Info> info(const std::shared_ptr<const ClipboardItem>& item) {
  const Fingerprint fingerprint = Fingerprint::of(item->content);
  const auto found = known().find(item->id);
  if (found != known().end() && found->second.fingerprint == fingerprint)
    return found->second.info;
  known().insert_or_assign(item->id, Entry{fingerprint, std::nullopt});
  ++picturesInProgress;
  // Made here, on the main thread, so that what is posted to it runs there.
  Notifier* target = &notifier();
  QThreadPool::globalInstance()->start([item, fingerprint, target] {
    std::optional<Info> made = make(*item);
    QMetaObject::invokeMethod(
        target,
        [target, id = item->id, fingerprint, made = std::move(made)] {
          --picturesInProgress;
          // Kept unless a newer item took the id meanwhile.
          const auto entry = known().find(id);
          if (entry != known().end() && entry->second.fingerprint == fingerprint)
            entry->second.info = made;
          emit target->made();
        },
        Qt::QueuedConnection);
  });
  return std::nullopt;
}

Notifier& notifier() {
  static auto* notifier = new Notifier;  // kept to the end: a worker may still post to it
  return *notifier;
}

int inProgress() {
  return picturesInProgress;
}

std::optional<Info> make(const ClipboardItem& item) {
  Reader source(item);
  const QSize size = source.reader.size();
  if (!size.isValid() || size.isEmpty()) {
    return std::nullopt;
  }
  // Only the thumbnail's pixels are made; readers that can (JPEG) decode at that scale.
  if (std::max(size.width(), size.height()) > thumbnailSide) {
    source.reader.setScaledSize(size.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio));
  }
  QImage thumbnail = source.reader.read();
  if (thumbnail.isNull()) {
    return std::nullopt;
  }
  thumbnail.setDevicePixelRatio(1);
  return Info{std::move(thumbnail), size.width(), size.height()};
}

QImage decode(const ClipboardItem& item) {
  Reader source(item);
  return source.reader.read();
}

}  // namespace launcher::ClipPicture
