#include "Sources/OrvaneLauncher/Model/ListedClip.h"

#include <QStringList>

#include "text/UnicodeText.h"

namespace launcher {

namespace {

// The content from its first character that is not one of `skipped`, at most `clipTitleBytes`
// long, cut before a partial UTF-8 sequence; `whole` tells whether it reaches the end.
std::string_view titleSource(const std::string& content, std::string_view skipped, bool& whole) {
  const std::size_t first = content.find_first_not_of(skipped);
  const std::size_t start = first == std::string::npos ? content.size() : first;
  std::string_view rest(content.data() + start, content.size() - start);
  whole = rest.size() <= clipTitleBytes;
  if (whole) {
    return rest;
  }
  std::size_t end = clipTitleBytes;
  while (end > 0 && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) {
    --end;
  }
  return rest.substr(0, end);
}

QString firstFileName(const QString& text) {
  const QStringList paths = text.split('\n', Qt::SkipEmptyParts);
  if (paths.isEmpty()) {
    return QStringLiteral("File");
  }
  QString path = paths.front();
  while (path.size() > 1 && path.endsWith('/')) {
    path.chop(1);
  }
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 || path.size() == 1 ? path : path.mid(slash + 1);
}

}  // namespace

QString clipTitle(const ClipboardItem& item) {
  bool whole = false;
  if (item.kind == ClipboardKind::files) {
    // Empty lines are skipped; blanks belong to the path.
    return firstFileName(
        QString::fromStdString(text::repairedUtf8(titleSource(item.content, "\n", whole))));
  }
  QString text =
      QString::fromStdString(text::repairedUtf8(titleSource(item.content, " \t\n\r\v\f", whole)));
  if (whole) {
    text = text.trimmed();
  } else {
    // The end is far beyond what a row shows: only the start is trimmed.
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace()) {
      ++first;
    }
    text.remove(0, first);
  }
  return text.replace('\n', ' ');
}

ListedClip ListedClip::of(ClipboardItem item) {
  ListedClip listed;
  if (item.kind != ClipboardKind::image) {
    listed.title = clipTitle(item);
  }
  listed.item = std::make_shared<const ClipboardItem>(std::move(item));
  return listed;
}

std::string foldedForSearch(std::string_view text) {
  return QString::fromStdString(text::repairedUtf8(text)).toCaseFolded().toStdString();
}

}  // namespace launcher
