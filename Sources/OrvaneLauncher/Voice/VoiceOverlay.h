#pragma once

#include <memory>

#include <QObject>

#include "Sources/OrvaneLauncher/Voice/VoiceOverlayModel.h"
#include "Sources/OrvaneLauncher/Voice/VoicePill.h"
#include "Sources/OrvaneLauncher/Voice/VoiceState.h"

namespace launcher {

// The voice pill near the bottom of the screen under the pointer while push-to-talk records:
// turns each voice state into what the pill shows and whether it is up. One per launcher, owned
// by the controller. Main thread only.
class VoiceOverlay final : public QObject {
 public:
  // How long an unchanged problem stays up.
  static constexpr int problemShownMs = 3000;
  // The pill's gap above the bottom of the screen's visible area.
  static constexpr int bottomGap = 36;

  // Builds the pill, hidden.
  VoiceOverlay();
  ~VoiceOverlay() override;

  // The controller writes the level here.
  VoiceOverlayModel& model() { return model_; }
  // The pill window now; replaced by rebuildPanel().
  VoicePill& panel() { return *panel_; }

  // Shows the state: listening updates the text and shows the pill, a problem shows its
  // sentence for 3 s, idle hides the pill. A pill already up is updated where it is.
  void show(const VoiceState& state);
  // Replaces the pill window with a new, hidden one around the same model.
  void rebuildPanel();

 private:
  VoiceOverlayModel model_;
  std::unique_ptr<VoicePill> panel_;
};

}  // namespace launcher
