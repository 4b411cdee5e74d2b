/*
 * Maps a tile to a fixed base colour; graphite breaks out of the switch to the final return, which
 * also serves any value outside the listed cases.
 */
#include "Sources/OrvaneLauncher/Views/CommandTile.h"

namespace launcher {

QColor commandTileBase(Tile tile) {
  switch (tile) {
    case Tile::orange:
      return QColor::fromRgbF(0.97f, 0.56f, 0.16f);
    case Tile::red:
      return QColor::fromRgbF(0.92f, 0.27f, 0.27f);
    case Tile::indigo:
      return QColor::fromRgbF(0.36f, 0.36f, 0.86f);
    case Tile::blue:
      return QColor::fromRgbF(0.16f, 0.50f, 0.96f);
    case Tile::teal:
      return QColor::fromRgbF(0.13f, 0.68f, 0.64f);
    case Tile::graphite:
      break;
  }
  return QColor::fromRgbF(0.42f, 0.43f, 0.47f);
}

}  // namespace launcher
