#include "Sources/OrvaneLauncher/Views/PanelKeys.h"

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/OfferedRows.h"

namespace launcher {

bool handlePanelKey(LauncherModel& model, const KeyPress& key) {
  if (model.screen() == Screen::search && !model.showingActions()) {
    switch (key.key) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        return true;
      case Qt::Key_Up:
      case Qt::Key_Down:
        model.setSelection(
            nextOfferedRow(model.rows(), model.selection(), key.key == Qt::Key_Up ? -1 : 1));
        return true;
      default:
        break;
    }
  }
  return model.handle(key);
}

}  // namespace launcher
