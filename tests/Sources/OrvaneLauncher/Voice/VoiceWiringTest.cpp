/*
 * Calls a VoiceInput's callbacks by hand after connectVoice() and checks what reaches the overlay
 * and the three actions, whose calls are written down in order; no key is pressed and no sample
 * played.
 */
#include "Sources/OrvaneLauncher/Voice/VoiceWiring.h"

#include <gtest/gtest.h>

#include "tests/Sources/OrvaneLauncher/Voice/SpokenAudio.h"

namespace launcher {
namespace {

TEST(VoiceWiringTest, ListeningSilencesTheSpeakerTheLevelIsSmoothedAndTheAnswerShowsThePanel) {
  std::vector<std::string> calls;
  VoiceInput voice([](const std::string&) {},
                   std::make_unique<voicetest::SampleInput>(std::vector<std::int16_t>{}));
  VoiceOverlay overlay;
  connectVoice(voice, overlay,
               {.stopSpeaking = [&] { calls.push_back("stop speaking"); },
                .showPanel = [&] { calls.push_back("show panel"); },
                .ask = [&](const std::string& text) { calls.push_back("ask " + text); }});

  voice.onState(VoiceState::listening(""));
  voice.onState(VoiceState::listening("what"));
  EXPECT_EQ(calls, (std::vector<std::string>{"stop speaking", "stop speaking"}));
  EXPECT_TRUE(overlay.panel().isVisible());
  EXPECT_EQ(overlay.panel().label(), "what");

  // Each report moves the level 0.4 of the way to the new value: from 0 to 0.4, then 0.4 + 0.4 ×
  // 0.6 = 0.64, then 0.64 − 0.4 × 0.64 = 0.384.
  voice.onLevel(1);
  EXPECT_FLOAT_EQ(overlay.model().level(), 0.4f);
  voice.onLevel(1);
  EXPECT_FLOAT_EQ(overlay.model().level(), 0.64f);
  voice.onLevel(0);
  EXPECT_FLOAT_EQ(overlay.model().level(), 0.384f);

  calls.clear();
  voice.onState(VoiceState::idle());
  voice.onFinish("what time is it");
  EXPECT_EQ(calls, (std::vector<std::string>{"show panel", "ask what time is it"}));
  EXPECT_FALSE(overlay.panel().isVisible());
}

}  // namespace
}  // namespace launcher
