#include "Sources/OrvaneLauncher/Voice/PushToTalk.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace launcher {
namespace {

// Writes down every request of the machine as one line.
class Recorder final : public PushToTalkPlatform {
 public:
  std::optional<std::string> startError;
  std::vector<std::string> trace;

  void startHoldTimer() override { trace.push_back("hold timer on"); }
  void stopHoldTimer() override { trace.push_back("hold timer off"); }
  std::optional<std::string> startListening(int listen) override {
    trace.push_back("start " + std::to_string(listen));
    return startError;
  }
  void stopAudio(int listen) override { trace.push_back("stop audio " + std::to_string(listen)); }
  void cancelRecognition(int listen) override {
    trace.push_back("cancel " + std::to_string(listen));
  }
  void startFinishTimer(int listen) override {
    trace.push_back("finish timer " + std::to_string(listen));
  }
  void log(const std::string& line) override { trace.push_back("log " + line); }
  void report(const VoiceState& state) override {
    switch (state.kind) {
      case VoiceState::Kind::listening:
        trace.push_back("listening: " + state.text);
        break;
      case VoiceState::Kind::problem:
        trace.push_back("problem: " + state.text);
        break;
      case VoiceState::Kind::idle:
        trace.push_back("idle");
        break;
    }
  }
  void deliver(const std::string& transcript) override { trace.push_back("ask: " + transcript); }
};

// Runs one event: "down" and "up" (Right Alt), "key" (another key), "hold" (the hold timer
// fires), "off" and "on" (the setting), and per listen N: "partial N text", "final N text",
// "fail N message", "delay N" (the finish delay has passed).
void run(PushToTalk& machine, const std::string& event) {
  std::istringstream in(event);
  std::string name;
  int listen = 0;
  in >> name >> listen;
  std::string text;
  if (in.peek() == ' ')
    in.get();
  std::getline(in, text);
  if (name == "down" || name == "up")
    machine.rightAlt(name == "down");
  if (name == "key")
    machine.otherKeyDown();
  if (name == "hold")
    machine.holdTimerFired();
  if (name == "off" || name == "on")
    machine.setEnabled(name == "on");
  if (name == "partial" || name == "final")
    machine.result(listen, text, name == "final");
  if (name == "fail")
    machine.recognitionFailed(listen, text);
  if (name == "delay")
    machine.finishDelayElapsed(listen);
}

struct Case {
  const char* name;
  std::vector<std::string> events;
  std::vector<std::string> trace;
  std::optional<std::string> startError = std::nullopt;
};

// What a listen that starts does, numbered `listen`.
std::vector<std::string> listenStarts(int listen) {
  return {"hold timer on", "log starting to listen", "start " + std::to_string(listen),
          "listening: "};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> down = {"log right option down"};
const std::vector<std::string> release = {"log right option up", "hold timer off"};

TEST(PushToTalkTest, FollowsTheKeyTheRecogniserAndTheSetting) {
  const std::vector<Case> cases = {
      {"a tap shorter than the hold delay does nothing but log",
       {"down", "up"},
       down + std::vector<std::string>{"hold timer on"} + release},
      {"a held key listens, shows partial text and asks the final transcript",
       {"down", "hold", "partial 1 hello", "partial 1 hello world", "up", "delay 1",
        "final 1 hello world"},
       down + listenStarts(1) +
           std::vector<std::string>{"listening: hello", "listening: hello world"} + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1", "idle", "ask: hello world"}},
      {"a final result before the delay ends waits for the delay",
       {"down", "hold", "up", "final 1 what time is it", "delay 1"},
       down + listenStarts(1) + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1", "idle",
                                    "ask: what time is it"}},
      {"results during the finish delay update the transcript but show nothing",
       {"down", "hold", "partial 1 what", "up", "partial 1 what time", "final 1 what time is it",
        "delay 1"},
       down + listenStarts(1) + std::vector<std::string>{"listening: what"} + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1", "idle",
                                    "ask: what time is it"}},
      {"another key before listening cancels silently",
       {"down", "key", "hold", "up"},
       down + std::vector<std::string>{"hold timer on", "hold timer off", "log right option up"}},
      {"another key while listening stops the microphone and asks nothing",
       {"down", "hold", "partial 1 open", "key", "up", "final 1 open", "delay 1"},
       down + listenStarts(1) +
           std::vector<std::string>{"listening: open", "hold timer off", "cancel 1", "idle",
                                    "log right option up"}},
      {"auto-repeat of Right Alt is neither another key nor a new press",
       {"down", "down", "hold", "down", "up", "delay 1", "final 1 hello"},
       down + listenStarts(1) + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1", "idle", "ask: hello"}},
      {"an empty transcript ends idle and asks nothing",
       {"down", "hold", "up", "delay 1", "final 1 "},
       down + listenStarts(1) + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1", "idle"}},
      {"a transcript of white space asks nothing; one with it around is trimmed",
       {"down", "hold", "up", "delay 1", "final 1  \t ", "down", "hold", "up", "delay 2",
        "final 2   hi there  "},
       down + listenStarts(1) + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1", "idle"} + down +
           listenStarts(2) + release +
           std::vector<std::string>{"stop audio 2", "finish timer 2", "idle", "ask: hi there"}},
      {"switching voice off while listening stops the microphone at once",
       {"down", "hold", "off", "up", "on", "down", "hold"},
       down + listenStarts(1) + std::vector<std::string>{"hold timer off", "cancel 1", "idle"} +
           down + listenStarts(2)},
      {"with voice off no key starts a listen",
       {"off", "down", "hold", "key", "up"},
       {"hold timer off"}},
      {"a key held across switching voice on is not a fresh press when it repeats",
       {"off", "down", "on", "down", "hold", "up"},
       {"hold timer off", "log right option up"}},
      {"a new listen within the finish delay keeps both transcripts apart",
       {"down", "hold", "partial 1 first", "up", "down", "hold", "partial 2 second", "delay 1",
        "final 1 first question", "partial 2 second question", "up", "final 2 second question",
        "delay 2"},
       down + listenStarts(1) + std::vector<std::string>{"listening: first"} + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1"} + down +
           std::vector<std::string>{"hold timer on", "log starting to listen", "start 2",
                                    "listening: ", "listening: second", "ask: first question",
                                    "listening: second question"} +
           release +
           std::vector<std::string>{"stop audio 2", "finish timer 2", "idle",
                                    "ask: second question"}},
      {"a hold timer firing twice never starts a second listen",
       {"down", "hold", "hold"},
       down + listenStarts(1)},
      {"a microphone that cannot start shows the problem; the release does nothing more",
       {"down", "hold", "up"},
       down +
           std::vector<std::string>{"hold timer on", "log starting to listen", "start 1",
                                    "log microphone failed: no audio input device",
                                    "problem: The microphone couldn't start."} +
           release,
       "no audio input device"},
      {"a model that fails to load while listening shows the problem",
       {"down", "hold", "fail 1 the speech model couldn't load", "up", "delay 1"},
       down + listenStarts(1) +
           std::vector<std::string>{"log microphone failed: the speech model couldn't load",
                                    "cancel 1", "problem: The microphone couldn't start."} +
           release},
      {"a finishing listen whose recogniser fails still delivers what it heard",
       {"down", "hold", "partial 1 hello", "up", "delay 1", "fail 1 gone"},
       down + listenStarts(1) + std::vector<std::string>{"listening: hello"} + release +
           std::vector<std::string>{"stop audio 1", "finish timer 1", "idle", "ask: hello"}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.startError = c.startError;
    PushToTalk machine(recorder);
    for (const std::string& event : c.events)
      run(machine, event);
    EXPECT_EQ(recorder.trace, c.trace) << c.name;
  }
}

}  // namespace
}  // namespace launcher
