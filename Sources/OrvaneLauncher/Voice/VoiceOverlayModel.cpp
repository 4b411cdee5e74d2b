/*
 * Holds what the pill shows and emits changed() only when a setter's value differs from the stored
 * one, so repeated reports cause no repaint.
 */
#include "Sources/OrvaneLauncher/Voice/VoiceOverlayModel.h"

namespace launcher {

void VoiceOverlayModel::setText(const QString& text) {
  if (text == text_)
    return;
  text_ = text;
  emit changed();
}

void VoiceOverlayModel::setProblem(const std::optional<QString>& problem) {
  if (problem == problem_)
    return;
  problem_ = problem;
  emit changed();
}

void VoiceOverlayModel::setLevel(float level) {
  if (level == level_)
    return;
  level_ = level;
  emit changed();
}

}  // namespace launcher
