#include "Sources/OrvaneLauncher/Services/Speaker.h"

#include "Sources/OrvaneLauncher/Services/SoundPlayback.h"

namespace launcher {

namespace {

// Checks of a synthesiser that has not begun to speak before the speech counts as ended: the
// speech service may take a moment to start, but a text that makes no sound must not keep
// `speaking` on for ever.
constexpr int checksBeforeSpeechStarts = 6;

}  // namespace

Speaker::Speaker() {
  synthesizer_.onStarted = [this] { speechStarted_ = true; };
  speechTimer_.setInterval(500);
  connect(&speechTimer_, &QTimer::timeout, this, [this] { checkSpeech(); });
}

Speaker::~Speaker() {
  halt();
}

void Speaker::setSpeaking(bool speaking) {
  if (speaking_ == speaking) {
    return;
  }
  speaking_ = speaking;
  onChange(speaking);
}

void Speaker::halt() {
  // Deleted now: its end, if already on its way, dies with it.
  playback_.reset();
  synthesizer_.stop();
}

void Speaker::stop() {
  halt();
  speechTimer_.stop();
  setSpeaking(false);
}

bool Speaker::play(const std::string& audio, const std::string& text) {
  halt();
  speechTimer_.stop();
  playback_ = SoundPlayback::open(audio);
  if (!playback_) {
    setSpeaking(false);
    return false;
  }
  playback_->onEnded = [this, text](bool played, const std::string&) {
    // Not deleted from inside its own call.
    QTimer::singleShot(0, [ended = playback_.release()] { delete ended; });
    if (!played) {
      say(text);  // no sound came out: the sound server was not there
    } else if (!synthesizer_.speaking()) {
      setSpeaking(false);
    }
  };
  playback_->start();
  setSpeaking(true);
  return true;
}

void Speaker::say(const std::string& text) {
  halt();
  speechStarted_ = false;
  speechChecks_ = 0;
  synthesizer_.say(QString::fromStdString(text));
  setSpeaking(true);
  speechTimer_.start();
}

void Speaker::checkSpeech() {
  if (synthesizer_.speaking() || playback_) {
    return;
  }
  // The wait for speech to begin counts from the engine's creation: the first reply may come
  // while the engine is still being made.
  if (synthesizer_.ready()) {
    ++speechChecks_;
  }
  if (!speechStarted_ && !synthesizer_.failed() &&
      (!synthesizer_.ready() || speechChecks_ < checksBeforeSpeechStarts)) {
    return;
  }
  speechTimer_.stop();
  setSpeaking(false);
}

}  // namespace launcher
