#pragma once

#include <string>

namespace launcher {

// What push-to-talk is doing, as the voice pill and the controller see it.
struct VoiceState {
  enum class Kind {
    listening,  // recording; `text` is the transcript so far (empty at the start)
    problem,    // a listen could not start; `text` is a sentence for the user
    idle,       // nothing in progress; ends a listen or a hold that had started listening
  };

  Kind kind = Kind::idle;
  std::string text;

  static VoiceState listening(std::string text) { return {Kind::listening, std::move(text)}; }
  static VoiceState problem(std::string text) { return {Kind::problem, std::move(text)}; }
  static VoiceState idle() { return {}; }

  bool operator==(const VoiceState&) const = default;
};

}  // namespace launcher
