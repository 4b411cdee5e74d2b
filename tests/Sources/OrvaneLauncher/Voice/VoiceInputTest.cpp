/*
 * Drives a VoiceInput with key events on the X display and checks the states, log lines and
 * questions that come out. Keyboard sends the events over its own connection, and Voice writes
 * what the callbacks report into lists. The tests then wait, with the Qt event loop turning, until
 * those lists show what they expect. The first test records real playback through the sound
 * server, while the others are given a SampleInput.
 */
#include "Sources/OrvaneLauncher/Voice/VoiceInput.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <QTest>
#include <cstdlib>
#include <set>

#include "tests/Sources/OrvaneLauncher/Voice/SpokenAudio.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"
#include "tests/support/desktop/RunProgram.h"
#include "tests/support/desktop/SoundServer.h"

namespace launcher {
namespace {

using voicetest::SampleInput;
using voicetest::spokenSamples;

constexpr int voiceInputWaitMs = 60000;

// Keys by their evdev key codes, as Xvfb's keymap numbers them.
constexpr std::uint8_t rightAltKey = 108;
constexpr std::uint8_t letterAKey = 38;
constexpr std::uint8_t leftShiftKey = 50;

// Presses and releases keys on the display as a keyboard would, through XTest. Keys still held
// when it goes (a test that stopped half-way) are released.
class Keyboard {
 public:
  Keyboard() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Keyboard() {
    // A key left down would stay down on the server after this connection closes and could disturb
    // the next test.
    for (std::uint8_t key : held_)
      send(XCB_KEY_RELEASE, key);
    xcb_disconnect(connection_);
  }

  void press(std::uint8_t key) {
    held_.insert(key);
    send(XCB_KEY_PRESS, key);
  }
  void release(std::uint8_t key) {
    held_.erase(key);
    send(XCB_KEY_RELEASE, key);
  }
  void tap(std::uint8_t key) {
    press(key);
    release(key);
  }

 private:
  void send(std::uint8_t type, std::uint8_t key) {
    // xcb only queues this request; waiting for the reply below is also what flushes it to the
    // server.
    xcb_test_fake_input(connection_, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip, so that the server has the key before the test looks for its effect.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  std::set<std::uint8_t> held_;
};

// A VoiceInput fed from spoken samples or the microphone, with everything it reports written
// down.
struct Voice {
  std::vector<std::string> log;
  std::vector<VoiceState> states;
  std::vector<float> levels;
  std::vector<std::string> asked;
  // Not owned: voice owns the input. Declared before voice because it has to be read from the
  // pointer before that is moved away.
  SampleInput* input;  // none for the microphone
  // Last, so that it is destroyed before the lists its callbacks write to, and built after log,
  // which already gets a line during construction.
  VoiceInput voice;

  explicit Voice(const std::string& spoken, RecogniserModel model = {})
      : Voice(std::make_unique<SampleInput>(spokenSamples(spoken)), std::move(model)) {}

  // Without samples, the microphone.
  explicit Voice(std::unique_ptr<SampleInput> samples, RecogniserModel model = {})
      : input(samples.get()),
        voice([this](const std::string& line) { log.push_back(line); }, std::move(samples),
              std::move(model)) {
    voice.onState = [this](const VoiceState& state) { states.push_back(state); };
    voice.onLevel = [this](float level) { levels.push_back(level); };
    voice.onFinish = [this](const std::string& text) { asked.push_back(text); };
  }

  // Searches the whole history, so a state that was soon replaced by another still counts.
  bool reported(const VoiceState& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

TEST(VoiceInputTest, HoldingRightAltAsksWhatTheMicrophoneHeardWhenItIsReleased) {
  Keyboard keyboard;
  testsupport::TemporaryFolder folder;
  voicetest::speak("hello world", folder / "hello.wav");
  Voice voice{std::unique_ptr<SampleInput>()};  // the microphone, on the sound server
  // No event loop turn has passed, so this line is logged by the construction itself.
  EXPECT_EQ(voice.log.front(), "watching keys, accessibility true");

  keyboard.press(rightAltKey);
  // Any first state ends the wait, so a problem fails the next line at once and prints the log.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !voice.states.empty(); }, voiceInputWaitMs));
  ASSERT_EQ(voice.states.front(), VoiceState::listening("")) << testing::PrintToString(voice.log);
  // Other modifiers on the way do not cancel.
  keyboard.tap(leftShiftKey);
  {
    // Played only once listening has begun, or the first word could be missed.
    testsupport::BackgroundProgram player(
        {"paplay", "--device=" + std::string(testsupport::SoundServer::sinkName),
         (folder / "hello.wav").string()},
        {}, folder / "paplay.log");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.running(); }, voiceInputWaitMs));
  }
  // The words show while the key is held.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return voice.states.back().kind == VoiceState::Kind::listening &&
               !voice.states.back().text.empty();
      },
      voiceInputWaitMs));
  keyboard.release(rightAltKey);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !voice.asked.empty(); }, voiceInputWaitMs));

  EXPECT_EQ(voice.asked, std::vector<std::string>{"hello world"});
  EXPECT_EQ(voice.states.back(), VoiceState::idle());
  EXPECT_TRUE(std::any_of(voice.levels.begin(), voice.levels.end(), [](float l) { return l > 0; }));
  EXPECT_EQ(voice.log,
            (std::vector<std::string>{"watching keys, accessibility true", "right option down",
                                      "starting to listen", "right option up"}));
}

TEST(VoiceInputTest, AnotherKeyOrSwitchingVoiceOffEndsTheListenAtOnce) {
  Keyboard keyboard;
  Voice voice("open the calendar");
  for (const char* stop : {"another key", "voice off"}) {
    // Without this, the second round would be satisfied by the first round's states.
    voice.states.clear();
    keyboard.press(rightAltKey);
    ASSERT_TRUE(QTest::qWaitFor([&] { return voice.reported(VoiceState::listening("")); },
                                voiceInputWaitMs))
        << stop;
    if (std::string(stop) == "another key")
      keyboard.tap(letterAKey);
    else
      voice.voice.setEnabled(false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return voice.reported(VoiceState::idle()); }, voiceInputWaitMs))
        << stop;
    // A SampleInput keeps running() true after its last sample, so false means that it was told to
    // stop.
    EXPECT_FALSE(voice.input->running()) << stop;
    keyboard.release(rightAltKey);
    voice.voice.setEnabled(true);
  }
  // Nothing is asked, even once a finish would have come.
  QTest::qWait(PushToTalk::finishDelayMs + 200);
  EXPECT_TRUE(voice.asked.empty());
  // One start for each press, and none from switching voice back on.
  EXPECT_EQ(voice.input->starts(), 2);
}

TEST(VoiceInputTest, AMissingSpeechModelShowsThatTheMicrophoneCouldNotStart) {
  Keyboard keyboard;
  testsupport::TemporaryFolder folder;
  Voice voice("hello", {folder / "en-us", folder / "words.dict"});
  keyboard.press(rightAltKey);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !voice.states.empty(); }, voiceInputWaitMs));
  keyboard.release(rightAltKey);
  EXPECT_EQ(voice.states,
            std::vector<VoiceState>{VoiceState::problem("The microphone couldn't start.")});
  EXPECT_TRUE(voice.logged("microphone failed: the speech model " + (folder / "en-us").string() +
                           " is missing"));
  // The model is checked before the input is started, so the input never runs.
  EXPECT_EQ(voice.input->starts(), 0);
}

TEST(VoiceInputTest, RightAltIsWatchedWhenTheLayoutMakesItAltGr) {
  Keyboard keyboard;
  // Set before Voice is built, so that its key watch starts under the German layout.
  ASSERT_EQ(testsupport::runProgram({"setxkbmap", "de"}).status, 0);
  Voice voice("hello");
  keyboard.press(rightAltKey);
  // EXPECT rather than ASSERT, so that a failure still reaches the line that restores the us
  // layout; the layout belongs to the server and would outlast this test.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return voice.reported(VoiceState::listening("")); }, voiceInputWaitMs));
  keyboard.release(rightAltKey);
  ASSERT_EQ(testsupport::runProgram({"setxkbmap", "us"}).status, 0);
}

}  // namespace
}  // namespace launcher
