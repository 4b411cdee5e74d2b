#pragma once

#include <functional>
#include <string>

namespace launcher {

// Reads the assistant's replies aloud: the server's audio when it plays, otherwise the text
// through the speech synthesiser. Speaker is the real one; tests give the model a stand-in.
// Main thread only.
class ReplySpeaker {
 public:
  virtual ~ReplySpeaker() = default;

  // Starts playing `audio`. False when it cannot start at all (the caller then says `text`);
  // when the player finds out only later that it cannot decode the audio, the speaker says
  // `text` by itself.
  virtual bool play(const std::string& audio, const std::string& text) = 0;
  // Speaks `text` with the system voice.
  virtual void say(const std::string& text) = 0;
  // Ends any playback and speech at once.
  virtual void stop() = 0;

  virtual bool speaking() const = 0;
  // Called with the new value each time `speaking` flips, after it flipped.
  std::function<void(bool)> onChange = [](bool) {};
};

}  // namespace launcher
