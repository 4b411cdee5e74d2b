/*
 * Fills in the voice input's callbacks, which keep a reference to the overlay, so it must outlive
 * their use.
 */
#include "Sources/OrvaneLauncher/Voice/VoiceWiring.h"

namespace launcher {

void connectVoice(VoiceInput& voice, VoiceOverlay& overlay, VoiceHooks hooks) {
  voice.onState = [&overlay, stop = hooks.stopSpeaking](const VoiceState& state) {
    if (state.kind == VoiceState::Kind::listening)
      stop();
    overlay.show(state);
  };
  voice.onLevel = [&overlay](float level) {
    // From 0.5, a report of 1 gives 0.4 + 0.3 = 0.7.
    overlay.model().setLevel(level * 0.4f + overlay.model().level() * 0.6f);
  };
  voice.onFinish = [show = hooks.showPanel, ask = hooks.ask](const std::string& transcript) {
    show();
    ask(transcript);
  };
}

}  // namespace launcher
