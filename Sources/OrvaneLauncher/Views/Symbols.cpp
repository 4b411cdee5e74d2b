#include "Sources/OrvaneLauncher/Views/Symbols.h"

#include <map>
#include <memory>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace launcher {

namespace {

QString resourceOf(const QString& name) {
  return QStringLiteral(":/symbols/%1.svg").arg(name);
}

QSvgRenderer& rendererOf(const QString& name) {
  static std::map<QString, std::unique_ptr<QSvgRenderer>> renderers;
  const QString known = hasSymbol(name) ? name : QStringLiteral("command");
  auto& renderer = renderers[known];
  if (!renderer) {
    renderer = std::make_unique<QSvgRenderer>(resourceOf(known));
  }
  return *renderer;
}

}  // namespace

bool hasSymbol(const QString& name) {
  return QFile::exists(resourceOf(name));
}

void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour) {
  // The artwork is white; other colours are laid over it through its own alpha.
  const qreal scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  QImage image((box.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  {
    QPainter symbol(&image);
    symbol.setRenderHint(QPainter::Antialiasing);
    rendererOf(name).render(&symbol, QRectF(QPointF(0, 0), box.size()));
    symbol.setCompositionMode(QPainter::CompositionMode_SourceIn);
    symbol.fillRect(QRectF(QPointF(0, 0), box.size()), colour);
  }
  painter.drawImage(box.topLeft(), image);
}

}  // namespace launcher
