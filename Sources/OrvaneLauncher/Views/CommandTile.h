#pragma once

#include <QColor>

#include "Sources/OrvaneLauncher/Model/Row.h"

namespace launcher {

// The base colour of each tile.
QColor commandTileBase(Tile tile);

}  // namespace launcher
