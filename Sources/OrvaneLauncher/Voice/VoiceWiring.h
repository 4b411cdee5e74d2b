#pragma once

#include <functional>
#include <string>

#include "Sources/OrvaneLauncher/Voice/VoiceInput.h"
#include "Sources/OrvaneLauncher/Voice/VoiceOverlay.h"

namespace launcher {

// What push-to-talk needs of the rest of the launcher.
struct VoiceHooks {
  // Ends any reply being read aloud.
  std::function<void()> stopSpeaking = [] {};
  // Shows the launcher panel when it is hidden.
  std::function<void()> showPanel = [] {};
  // Asks the assistant the spoken question.
  std::function<void(const std::string&)> ask = [](const std::string&) {};
};

// Connects the voice input's reports: every listening state (each partial transcript too)
// silences the speaker before the pill shows it; the input level moves the pill's level 40 % of
// the way towards each report; a transcript shows the panel, then asks it.
void connectVoice(VoiceInput& voice, VoiceOverlay& overlay, VoiceHooks hooks);

}  // namespace launcher
