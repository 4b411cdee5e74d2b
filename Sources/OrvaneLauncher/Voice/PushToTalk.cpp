#include "Sources/OrvaneLauncher/Voice/PushToTalk.h"

namespace launcher {

namespace {

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

void PushToTalk::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled)
    cancel();
}

void PushToTalk::rightAlt(bool down) {
  // The physical state is kept even while switched off, so that a key held across switching
  // on is not taken for a fresh press when it repeats.
  const bool repeat = down && rightAltDown_;
  rightAltDown_ = down;
  if (repeat || !enabled_)
    return;
  platform_.log(down ? "right option down" : "right option up");
  if (down) {
    if (holding_)
      return;
    holding_ = true;
    platform_.startHoldTimer();
    return;
  }
  if (!holding_)
    return;
  holding_ = false;
  platform_.stopHoldTimer();
  if (recording_)
    finish();
}

void PushToTalk::otherKeyDown() {
  if (enabled_ && holding_)
    cancel();
}

void PushToTalk::holdTimerFired() {
  // A second start while a listen records would run two microphones and two recognitions.
  if (!holding_ || recording_)
    return;
  platform_.log("starting to listen");
  const int listen = nextListen_++;
  if (auto error = platform_.startListening(listen)) {
    platform_.log("microphone failed: " + *error);
    platform_.report(VoiceState::problem(microphoneProblem));
    return;
  }
  recording_ = listen;
  transcript_.clear();
  platform_.report(VoiceState::listening(""));
}

void PushToTalk::result(int listen, const std::string& text, bool final) {
  if (recording_ == listen) {
    transcript_ = text;
    platform_.report(VoiceState::listening(text));
    return;
  }
  auto finishing = finishing_.find(listen);
  if (finishing == finishing_.end())
    return;
  finishing->second.transcript = text;
  if (!final)
    return;
  finishing->second.finalArrived = true;
  deliverWhenDone(listen);
}

void PushToTalk::recognitionFailed(int listen, const std::string& message) {
  if (recording_ == listen) {
    platform_.log("microphone failed: " + message);
    platform_.cancelRecognition(listen);
    recording_.reset();
    platform_.report(VoiceState::problem(microphoneProblem));
    return;
  }
  auto finishing = finishing_.find(listen);
  if (finishing == finishing_.end())
    return;
  finishing->second.finalArrived = true;
  deliverWhenDone(listen);
}

void PushToTalk::finishDelayElapsed(int listen) {
  auto finishing = finishing_.find(listen);
  if (finishing == finishing_.end())
    return;
  finishing->second.delayElapsed = true;
  deliverWhenDone(listen);
}

void PushToTalk::finish() {
  const int listen = *recording_;
  platform_.stopAudio(listen);
  finishing_[listen].transcript = transcript_;
  recording_.reset();
  platform_.startFinishTimer(listen);
}

void PushToTalk::cancel() {
  holding_ = false;
  platform_.stopHoldTimer();
  if (!recording_)
    return;
  platform_.cancelRecognition(*recording_);
  recording_.reset();
  platform_.report(VoiceState::idle());
}

void PushToTalk::deliverWhenDone(int listen) {
  auto finishing = finishing_.find(listen);
  if (!finishing->second.delayElapsed || !finishing->second.finalArrived)
    return;
  const std::string transcript = trimmed(finishing->second.transcript);
  finishing_.erase(finishing);
  // A listen that started meanwhile owns the pill now; idle would hide it.
  if (!recording_)
    platform_.report(VoiceState::idle());
  if (!transcript.empty())
    platform_.deliver(transcript);
}

}  // namespace launcher
