#pragma once

#include <map>
#include <optional>
#include <string>

#include "Sources/OrvaneLauncher/Voice/VoiceState.h"

namespace launcher {

// What the push-to-talk state machine asks of the outside world. VoiceInput binds it to Qt
// timers, the microphone and the recogniser; tests bind it to a recorder. Every listen has its
// own number, so that late results and timers of an earlier listen never touch a newer one.
class PushToTalkPlatform {
 public:
  virtual ~PushToTalkPlatform() = default;

  // The one-shot hold timer: PushToTalk::holdTimerFired() after the hold delay.
  virtual void startHoldTimer() = 0;
  virtual void stopHoldTimer() = 0;
  // Starts the microphone and a recognition for `listen`. Answers an error's description when
  // either cannot start; nothing is left running then.
  virtual std::optional<std::string> startListening(int listen) = 0;
  // Stops the microphone and tells the recogniser that the audio of `listen` has ended: its
  // final result follows (PushToTalk::result with final true).
  virtual void stopAudio(int listen) = 0;
  // Stops the microphone and drops the recognition of `listen`: no result follows.
  virtual void cancelRecognition(int listen) = 0;
  // PushToTalk::finishDelayElapsed(listen) after the finish delay.
  virtual void startFinishTimer(int listen) = 0;

  virtual void log(const std::string& line) = 0;
  virtual void report(const VoiceState& state) = 0;
  // The final, trimmed, non-empty transcript of a listen.
  virtual void deliver(const std::string& transcript) = 0;
};

// Push-to-talk on the Right Alt key, without any platform in it: hold the key for the hold
// delay and a listen starts; release it and the microphone stops at once, and the transcript is
// delivered once the finish delay has passed and the recogniser has given its final result
// (the recogniser may still be decoding the last words when the delay ends). Any other key
// while the key is held cancels. Main thread only.
class PushToTalk {
 public:
  static constexpr int holdDelayMs = 300;
  static constexpr int finishDelayMs = 600;
  static constexpr const char* microphoneProblem = "The microphone couldn't start.";

  explicit PushToTalk(PushToTalkPlatform& platform) : platform_(platform) {}

  bool enabled() const { return enabled_; }
  // When false, keys are ignored; switching off during a listen stops the microphone at once.
  void setEnabled(bool enabled);

  // Right Alt went down or up. Auto-repeated presses of a key already down are dropped here.
  void rightAlt(bool down);
  // A key other than Right Alt and the modifiers went down.
  void otherKeyDown();

  void holdTimerFired();
  // A partial (final false) or final transcript of `listen` from the recogniser.
  void result(int listen, const std::string& text, bool final);
  // The recogniser could not run `listen` (its model would not load).
  void recognitionFailed(int listen, const std::string& message);
  void finishDelayElapsed(int listen);

 private:
  struct Finishing {
    std::string transcript;
    bool delayElapsed = false;
    bool finalArrived = false;
  };

  void begin();
  void finish();
  void cancel();
  void deliverWhenDone(int listen);

  PushToTalkPlatform& platform_;
  bool enabled_ = true;
  bool rightAltDown_ = false;  // the key's physical state, to tell auto-repeat from a press
  bool holding_ = false;       // held and not cancelled by another key
  int nextListen_ = 1;
  std::optional<int> recording_;  // the listen whose microphone runs
  std::string transcript_;        // of the recording listen
  std::map<int, Finishing> finishing_;
};

}  // namespace launcher
