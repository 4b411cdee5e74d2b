#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

#include "Sources/OrvaneLauncher/Model/ReplySpeaker.h"
#include "Sources/OrvaneLauncher/Services/SystemVoice.h"

namespace launcher {

class SoundPlayback;

// Reads the assistant's replies aloud: the server's audio played to its last sample through the
// sound server, otherwise the text through the system voice (speech-dispatcher, made on a thread
// of its own). Bytes that are not a sound file are refused at once (play() answers false); when
// the sound server turns out to be unreachable before any sound came out, the speaker says the
// reply's text instead. Only the playback now in use can end `speaking`: a replaced one is
// deleted with its pending end. Main thread only.
class Speaker : public QObject, public ReplySpeaker {
 public:
  Speaker();
  ~Speaker() override;

  bool play(const std::string& audio, const std::string& text) override;
  void say(const std::string& text) override;
  void stop() override;
  bool speaking() const override { return speaking_; }

 private:
  // Ends playback and speech without touching `speaking`.
  void halt();
  void setSpeaking(bool speaking);
  void checkSpeech();

  std::unique_ptr<SoundPlayback> playback_;
  SystemVoice synthesizer_;
  // Whether the voice was handed a text since it was last stopped. An idle voice is left alone:
  // its stop still reaches the speech service, and a reply's audio started right after it was
  // seen to stay unplayed by the sound server.
  bool voiceUsed_ = false;
  bool speaking_ = false;
  // The synthesiser reports that it speaks only a moment after it was handed the text.
  bool speechStarted_ = false;
  int speechChecks_ = 0;
  QTimer speechTimer_;
};

}  // namespace launcher
