#pragma once

#include "Sources/OrvaneLauncher/Model/ConfirmationDialog.h"

namespace launcher {

// Asks a confirmation question in a modal message box, above other windows; the first button
// confirms, the second (also Escape) cancels.
class MessageBoxDialog final : public ConfirmationDialog {
 public:
  bool confirm(const Question& question) override;
};

}  // namespace launcher
