#pragma once

#include <string>

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace paneltest {

// The bytes of a PNG picture of one colour, as the clipboard keeps a copied image.
inline std::string pngBytes(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace paneltest
