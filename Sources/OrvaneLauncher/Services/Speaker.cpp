#include "Sources/OrvaneLauncher/Services/Speaker.h"

#include <QTextToSpeech>

#include "Sources/OrvaneLauncher/Services/SoundPlayback.h"

namespace launcher {

namespace {

// Checks of a synthesiser that has not begun to speak before the speech counts as ended: the
// speech service may take a moment to start, but a text that makes no sound must not keep
// `speaking` on for ever.
constexpr int checksBeforeSpeechStarts = 6;

}  // namespace

Speaker::Speaker() {
  speechTimer_.setInterval(500);
  connect(&speechTimer_, &QTimer::timeout, this, [this] { checkSpeech(); });
}

QTextToSpeech& Speaker::synthesizer() {
  // Made on first use: speech-dispatcher lists its voices while the engine is created, which
  // holds the thread for seconds, and a launch must not wait for a voice it may never use.
  if (!synthesizer_) {
    synthesizer_ = std::make_unique<QTextToSpeech>();
    connect(synthesizer_.get(), &QTextToSpeech::stateChanged, this,
            [this](QTextToSpeech::State state) {
              if (state == QTextToSpeech::Speaking) {
                speechStarted_ = true;
              }
            });
  }
  return *synthesizer_;
}

bool Speaker::synthesizerSpeaking() const {
  return synthesizer_ && synthesizer_->state() == QTextToSpeech::Speaking;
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
  if (synthesizerSpeaking()) {
    synthesizer_->stop();
  }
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
    } else if (!synthesizerSpeaking()) {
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
  synthesizer().say(QString::fromStdString(text));
  setSpeaking(true);
  speechTimer_.start();
}

void Speaker::checkSpeech() {
  ++speechChecks_;
  const auto state = synthesizer().state();
  if (state == QTextToSpeech::Speaking || playback_) {
    return;
  }
  if (!speechStarted_ && state != QTextToSpeech::Error &&
      speechChecks_ < checksBeforeSpeechStarts) {
    return;
  }
  speechTimer_.stop();
  setSpeaking(false);
}

}  // namespace launcher
