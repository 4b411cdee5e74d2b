#include "Sources/OrvaneLauncher/Views/ClipPicture.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include <QBuffer>
#include <QImageReader>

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
  Info info;
};

std::unordered_map<std::int64_t, Entry>& known() {
  static std::unordered_map<std::int64_t, Entry> entries;
  return entries;
}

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

std::optional<Info> info(const ClipboardItem& item) {
  const Fingerprint fingerprint = Fingerprint::of(item.content);
  const auto found = known().find(item.id);
  if (found != known().end() && found->second.fingerprint == fingerprint) {
    return found->second.info;
  }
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
  Info made{std::move(thumbnail), size.width(), size.height()};
  known().insert_or_assign(item.id, Entry{fingerprint, made});
  return made;
}

QImage decode(const ClipboardItem& item) {
  Reader source(item);
  return source.reader.read();
}

}  // namespace launcher::ClipPicture
