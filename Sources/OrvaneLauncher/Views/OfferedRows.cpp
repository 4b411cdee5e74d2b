#include "Sources/OrvaneLauncher/Views/OfferedRows.h"

namespace launcher {

bool rowOffered(const Row& row) {
  switch (row.action.kind) {
    case RowAction::Kind::ask:
    case RowAction::Kind::askDefault:
    case RowAction::Kind::openClipboard:
      return false;
    default:
      return true;
  }
}

int nextOfferedRow(const std::vector<Row>& rows, int from, int step) {
  const int count = static_cast<int>(rows.size());
  if (count == 0 || step == 0) {
    return from;
  }
  int index = from;
  for (int tried = 0; tried < count; ++tried) {
    index = ((index + step) % count + count) % count;
    if (rowOffered(rows[index])) {
      return index;
    }
  }
  return from;
}

int nearestOfferedRow(const std::vector<Row>& rows, int index) {
  const int count = static_cast<int>(rows.size());
  for (int at = std::max(index, 0); at < count; ++at) {
    if (rowOffered(rows[at])) {
      return at;
    }
  }
  for (int at = std::min(index, count) - 1; at >= 0; --at) {
    if (rowOffered(rows[at])) {
      return at;
    }
  }
  return -1;
}

}  // namespace launcher
