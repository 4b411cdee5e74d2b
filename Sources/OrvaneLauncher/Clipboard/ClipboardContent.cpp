/*
 * Translates between the formats that X11 programs offer on the clipboard and the text, image and
 * files kinds of the history. On the way in, the offered targets are turned into an ordered list
 * of readings, and the bytes fetched for a reading are then decoded into a kind and its content.
 * On the way out, an item is spread over the targets other programs ask for. Files are held as
 * plain paths separated by line feeds, so URIs are decoded coming in and encoded again going out.
 * No state is kept between calls.
 */
#include "Sources/OrvaneLauncher/Clipboard/ClipboardContent.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace launcher::ClipboardContent {
namespace {

constexpr std::string_view uriList = "text/uri-list";
constexpr std::string_view gnomeCopiedFiles = "x-special/gnome-copied-files";
constexpr std::string_view utf8Text = "text/plain;charset=utf-8";
constexpr std::string_view legacyUtf8Text = "UTF8_STRING";
constexpr std::string_view png = "image/png";

bool offered(const std::vector<std::string>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// PNG is left out because it has a reading of its own that keeps the bytes unconverted. What else
// counts depends on the image plugins Qt finds at run time.
bool convertible(const std::string& target) {
  if (!target.starts_with("image/") || target == png)
    return false;
  const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
  return readable.contains(QByteArray::fromStdString(target));
}

// The local paths of a text/uri-list (RFC 2483): one URI per line, '#' lines are comments.
// Only file URIs on this machine count; other URIs are dropped.
std::vector<std::string> localPaths(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // The last line may lack a line feed; the rest is then consumed whole, which ends the loop.
    // Adding 1 to npos would wrap to 0 and loop forever.
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    QUrl url(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    if (!url.isValid() || !url.isLocalFile())
      continue;
    if (!url.host().isEmpty() && url.host() != QStringLiteral("localhost"))
      continue;
    // With the host left in, toLocalFile would give a network path such as //localhost/tmp/a
    // instead of /tmp/a.
    url.setHost(QString());
    std::string path = url.toLocalFile().toStdString();
    if (!path.empty())
      paths.push_back(std::move(path));
  }
  return paths;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (const std::string& piece : pieces) {
    // The separator goes in only once there is text before it, so the result neither starts nor
    // ends with one as long as the pieces are not empty.
    if (!text.empty())
      text += separator;
    text += piece;
  }
  return text;
}

std::optional<std::string> pngFrom(const std::string& bytes, const std::string& type) {
  QByteArray data = QByteArray::fromStdString(bytes);
  QBuffer input(&data);
  // The declared type picks the decoder. If no format is listed for it, value(0) is an empty name
  // and the reader works out the format from the data.
  QImageReader reader(&input, QImageReader::imageFormatsForMimeType(type.c_str()).value(0));
  QImage image = reader.read();
  if (image.isNull())
    return std::nullopt;
  QByteArray encoded;
  QBuffer output(&encoded);
  output.open(QIODevice::WriteOnly);
  if (!image.save(&output, "PNG") || encoded.isEmpty())
    return std::nullopt;
  return encoded.toStdString();
}

}  // namespace

// Each of the three groups adds at most one reading. Offered UTF8_STRING, image/png and
// text/uri-list, the result is the URI list, then UTF8_STRING, then the PNG, whatever order the
// targets came in.
std::vector<Reading> readingOrder(const std::vector<std::string>& targets) {
  std::vector<Reading> readings;
  if (offered(targets, uriList))
    readings.push_back({std::string(uriList), Reading::As::files});
  else if (offered(targets, gnomeCopiedFiles))
    readings.push_back({std::string(gnomeCopiedFiles), Reading::As::gnomeFiles});
  if (offered(targets, utf8Text))
    readings.push_back({std::string(utf8Text), Reading::As::text});
  else if (offered(targets, legacyUtf8Text))
    readings.push_back({std::string(legacyUtf8Text), Reading::As::text});
  if (offered(targets, png)) {
    readings.push_back({std::string(png), Reading::As::png});
  } else {
    // Among several readable types the one the owner listed first is taken.
    auto other = std::find_if(targets.begin(), targets.end(), convertible);
    if (other != targets.end())
      readings.push_back({*other, Reading::As::otherImage});
  }
  return readings;
}

std::optional<std::pair<ClipboardKind, std::string>> decode(const Reading& reading,
                                                            std::string bytes) {
  switch (reading.as) {
    case Reading::As::files: {
      std::vector<std::string> paths = localPaths(bytes);
      if (paths.empty())
        return std::nullopt;
      return std::pair{ClipboardKind::files, joined(paths, "\n")};
    }
    case Reading::As::gnomeFiles: {
      // The first line says whether the files were copied or cut; a paste of the history item
      // copies them.
      const std::size_t action = bytes.find('\n');
      const std::string_view first = std::string_view(bytes).substr(0, action);
      if (action == std::string::npos || (first != "copy" && first != "cut"))
        return std::nullopt;
      // What follows the first line is parsed just like a URI list, so comments, foreign hosts and
      // an empty result are treated the same way.
      return decode(Reading{reading.target, Reading::As::files}, bytes.substr(action + 1));
    }
    case Reading::As::text:
      if (bytes.empty())
        return std::nullopt;
      return std::pair{ClipboardKind::text, std::move(bytes)};
    case Reading::As::png:
      // Kept as it is, even empty: the store itself refuses empty content.
      return std::pair{ClipboardKind::image, std::move(bytes)};
    case Reading::As::otherImage: {
      std::optional<std::string> converted = pngFrom(bytes, reading.target);
      if (!converted)
        return std::nullopt;
      return std::pair{ClipboardKind::image, std::move(*converted)};
    }
  }
  return std::nullopt;
}

// The same bytes go out under three names, since programs differ in which one they request.
std::vector<std::pair<std::string, std::string>> offersForText(const std::string& text) {
  return {{std::string(legacyUtf8Text), text}, {std::string(utf8Text), text}, {"text/plain", text}};
}

std::vector<std::pair<std::string, std::string>> offersFor(const ClipboardItem& item) {
  switch (item.kind) {
    case ClipboardKind::text:
      return offersForText(item.text());
    case ClipboardKind::image:
      // PNG is the one image format offered, because other image types were converted to it when
      // they were read.
      return {{std::string(png), item.content}};
    case ClipboardKind::files: {
      std::vector<std::string> uris;
      std::string text = item.text();
      std::string_view rest = text;
      while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view path = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!path.empty())
          uris.push_back(QUrl::fromLocalFile(
                             QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())))
                             .toEncoded()
                             .toStdString());
      }
      // text/uri-list ends every line with CR LF; the GNOME list puts the operation first.
      std::string list;
      for (const std::string& uri : uris)
        list += uri + "\r\n";
      return {{std::string(uriList), list},
              {std::string(gnomeCopiedFiles), "copy\n" + joined(uris, "\n")}};
    }
  }
  return {};
}

}  // namespace launcher::ClipboardContent
