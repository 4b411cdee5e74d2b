#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

#include "Sources/OrvaneLauncher/Services/ReplySpeaker.h"
#include "Sources/OrvaneLauncher/Services/SystemVoice.h"

class QAudioOutput;
class QMediaPlayer;

namespace launcher {

// Reads the assistant's replies aloud: the server's audio through Qt Multimedia, otherwise the
// text through Qt TextToSpeech (speech-dispatcher). The player finds out only after play() has
// answered whether it can decode the audio; when it fails before it played, the speaker says
// the reply's text instead. Only the player now in use can end `speaking`: signals of a player
// that has been replaced are ignored. Main thread only.
class Speaker : public QObject, public ReplySpeaker {
 public:
  Speaker();
  ~Speaker() override;

  bool play(const std::string& audio, const std::string& text) override;
  void say(const std::string& text) override;
  void stop() override;
  bool speaking() const override { return speaking_; }

 private:
  struct Playback;

  // Ends playback and speech without touching `speaking`.
  void halt();
  void setSpeaking(bool speaking);
  void playerFinished(Playback* playback);
  void playerFailed(Playback* playback);
  void checkSpeech();

  std::unique_ptr<Playback> playback_;
  SystemVoice synthesizer_;
  bool speaking_ = false;
  // The synthesiser reports that it speaks only a moment after it was handed the text.
  bool speechStarted_ = false;
  int speechChecks_ = 0;
  QTimer speechTimer_;
};

}  // namespace launcher
