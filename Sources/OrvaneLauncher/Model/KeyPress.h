#pragma once

#include <Qt>

namespace launcher {

// One key-down event as the panel hands it to the model: the Qt key, the modifiers, and what
// the model cannot see itself.
struct KeyPress {
  int key = 0;  // a Qt::Key
  Qt::KeyboardModifiers modifiers;
  // The search field has a non-empty selection (it copies that itself on Ctrl-C).
  bool fieldHasSelection = false;
};

}  // namespace launcher
