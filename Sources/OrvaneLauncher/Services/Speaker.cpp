#include "Sources/OrvaneLauncher/Services/Speaker.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTemporaryFile>
#include <QUrl>

namespace launcher {

namespace {

// Checks of a synthesiser that has not begun to speak before the speech counts as ended: the
// speech service may take a moment to start, but a text that makes no sound must not keep
// `speaking` on for ever.
constexpr int checksBeforeSpeechStarts = 6;

}  // namespace

// One reply's audio: its bytes in a private temporary file (the player reads files reliably,
// memory streams not with every backend), the player and its output.
struct Speaker::Playback {
  QTemporaryFile file;
  QAudioOutput output;
  QMediaPlayer player;
  std::string text;  // said instead when the audio cannot be played
  bool started = false;
};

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
  if (playback_) {
    playback_->player.stop();
    // Deleted now: queued signals of this player die with it.
    playback_.reset();
  }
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
  if (audio.empty()) {
    setSpeaking(false);
    return false;
  }
  playback_ = std::make_unique<Playback>();
  auto* playback = playback_.get();
  playback->text = text;
  if (!playback->file.open() ||
      playback->file.write(audio.data(), static_cast<qint64>(audio.size())) !=
          static_cast<qint64>(audio.size()) ||
      !playback->file.flush()) {
    playback_.reset();
    setSpeaking(false);
    return false;
  }
  playback->player.setAudioOutput(&playback->output);
  connect(&playback->player, &QMediaPlayer::mediaStatusChanged, this,
          [this, playback](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::BufferedMedia) {
              playback->started = true;
            } else if (status == QMediaPlayer::EndOfMedia) {
              playerFinished(playback);
            } else if (status == QMediaPlayer::InvalidMedia) {
              playerFailed(playback);
            }
          });
  connect(&playback->player, &QMediaPlayer::errorOccurred, this,
          [this, playback] { playerFailed(playback); });
  playback->player.setSource(QUrl::fromLocalFile(playback->file.fileName()));
  playback->player.play();
  if (playback->player.error() != QMediaPlayer::NoError ||
      playback->player.playbackState() != QMediaPlayer::PlayingState) {
    setSpeaking(false);
    return false;
  }
  setSpeaking(true);
  return true;
}

void Speaker::playerFinished(Playback* playback) {
  if (playback != playback_.get()) {
    return;  // a replaced player
  }
  // Not deleted from inside its own signal.
  playback_.release();
  playback->player.disconnect(this);
  QTimer::singleShot(0, [playback] { delete playback; });
  if (!synthesizer_.speaking()) {
    setSpeaking(false);
  }
}

void Speaker::playerFailed(Playback* playback) {
  if (playback != playback_.get()) {
    return;
  }
  const bool played = playback->started;
  const auto text = playback->text;
  playerFinished(playback);
  if (!played) {
    say(text);
  }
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
