#include "Sources/OrvaneLauncher/Views/RowIcons.h"

#include <QIcon>

namespace launcher {

namespace {

// The icon drawn at `pixels`, or a null image when there is none.
QImage draw(const std::string& name, int pixels) {
  const QString text = QString::fromStdString(name);
  const QIcon icon = text.startsWith('/') ? QIcon(text) : QIcon::fromTheme(text);
  if (icon.isNull()) {
    return {};
  }
  // Stretched to the square, like any image a row brings.
  return icon.pixmap(QSize(pixels, pixels), 1.0).toImage().scaled(pixels, pixels);
}

}  // namespace

RowIcons& RowIcons::shared() {
  static RowIcons* icons = new RowIcons;  // never destroyed: rows may paint until the very end
  return *icons;
}

RowIcons::RowIcons() {
  loader_.setMaxThreadCount(1);
}

std::pair<RowIcons::State, const QImage*> RowIcons::find(const std::string& name, int pixels) {
  const auto key = std::make_pair(name, pixels);
  if (const auto found = entries_.find(key); found != entries_.end()) {
    const Entry& entry = found->second;
    return {entry.state, entry.state == State::ready ? &entry.image : nullptr};
  }
  entries_[key] = Entry{};
  loader_.start([this, key] {
    QImage image = draw(key.first, key.second);
    QMetaObject::invokeMethod(this, [this, key, image = std::move(image)] {
      entries_[key] = Entry{image.isNull() ? State::missing : State::ready, image};
      emit arrived();
    });
  });
  return {State::loading, nullptr};
}

void RowIcons::prefetch(const std::vector<std::string>& names, int pixels) {
  for (const std::string& name : names) {
    find(name, pixels);
  }
}

}  // namespace launcher
