#pragma once

#include <algorithm>
#include <vector>

#include "Sources/OrvaneLauncher/Model/Row.h"

namespace launcher {

// The panel has no ask or clipboard screen yet, so it offers no row that would open one (the ask
// rows, the bots, the clipboard history) and no key that would. Indices are positions in the
// model's rows.
bool rowOffered(const Row& row);

// The position of the offered row `step` places from `from` (wrapping around), or `from` when
// no row is offered.
int nextOfferedRow(const std::vector<Row>& rows, int from, int step);

// `index` when that row is offered, otherwise the first offered row at or after it, then before
// it; -1 when none is.
int nearestOfferedRow(const std::vector<Row>& rows, int index);

}  // namespace launcher
