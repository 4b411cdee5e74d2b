/*
 * Joins the push-to-talk state machine to the key watcher, the hold timer, the audio input and the
 * recogniser. Key and timer events go into the machine, which answers through the overrides below;
 * recogniser results go back to it under their listen number. States and transcripts leave through
 * the owner's callbacks, while levels go there straight from the audio blocks.
 */
#include "Sources/OrvaneLauncher/Voice/VoiceInput.h"

#include "Sources/OrvaneLauncher/Voice/Microphone.h"

namespace launcher {

VoiceInput::VoiceInput(LogWriter writeLog, std::unique_ptr<AudioInput> audio, RecogniserModel model,
                       RecogniserSearch search)
    : writeLog_(std::move(writeLog)),
      audio_(audio ? std::move(audio) : std::make_unique<Microphone>()),
      recogniser_(std::move(model), std::move(search)) {
  holdTimer_.setSingleShot(true);
  holdTimer_.setInterval(PushToTalk::holdDelayMs);
  connect(&holdTimer_, &QTimer::timeout, this, [this] { machine_.holdTimerFired(); });
  recogniser_.onResult = [this](int listen, const std::string& text, bool final) {
    machine_.result(listen, text, final);
  };
  recogniser_.onFailure = [this](int listen, const std::string& message) {
    machine_.recognitionFailed(listen, message);
  };
  keys_.onRightAlt = [this](bool down) { machine_.rightAlt(down); };
  keys_.onOtherKeyDown = [this] { machine_.otherKeyDown(); };
  // Comes last, so that the handlers are in place before the first key report.
  watchKeys();
}

VoiceInput::~VoiceInput() {
  // The audio callback uses the recogniser, which is destroyed before `audio_` because members go
  // in reverse order.
  audio_->stop();
}

void VoiceInput::setEnabled(bool enabled) {
  machine_.setEnabled(enabled);
}

void VoiceInput::watchKeys() {
  keys_.watch();
  writeLog_(std::string("watching keys, accessibility ") +
            (keys_.canSynthesiseInput() ? "true" : "false"));
}

void VoiceInput::startHoldTimer() {
  holdTimer_.start();
}

void VoiceInput::stopHoldTimer() {
  holdTimer_.stop();
}

std::optional<std::string> VoiceInput::startListening(int listen) {
  // Comes before the audio starts, so that a missing model never opens the microphone and the
  // utterance is queued ahead of its first block.
  if (auto error = recogniser_.begin(listen))
    return error;
  auto error = audio_->start([this, listen](std::span<const std::int16_t> block) {
    onLevel(audioLevel(block));
    recogniser_.feed(listen, block);
  });
  if (error)
    recogniser_.cancel(listen);
  return error;
}

void VoiceInput::stopAudio(int listen) {
  audio_->stop();
  // Queued behind the blocks already fed, so they are decoded before the final result.
  recogniser_.end(listen);
}

void VoiceInput::cancelRecognition(int listen) {
  audio_->stop();
  recogniser_.cancel(listen);
}

void VoiceInput::startFinishTimer(int listen) {
  QTimer::singleShot(PushToTalk::finishDelayMs, this,
                     [this, listen] { machine_.finishDelayElapsed(listen); });
}

void VoiceInput::report(const VoiceState& state) {
  onState(state);
}

void VoiceInput::deliver(const std::string& transcript) {
  onFinish(transcript);
}

}  // namespace launcher
