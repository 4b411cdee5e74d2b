#include "Sources/OrvaneLauncher/Services/Speaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QTest>

#include "tests/Sources/OrvaneLauncher/Services/QtTestApplication.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"
#include "tests/support/desktop/SoundServer.h"

namespace {

using launcher::Speaker;

// Records what the speaker says by itself, such as the fallback for audio it cannot play.
class RecordingSpeaker : public Speaker {
 public:
  RecordingSpeaker() {
    onChange = [this](bool speaking) { changes.push_back(speaking); };
  }
  void say(const std::string& text) override {
    said.push_back(text);
    Speaker::say(text);
  }
  std::vector<bool> changes;
  std::vector<std::string> said;
};

// A short spoken WAV file, as espeak-ng writes it.
std::string spokenWav(const testsupport::TemporaryFolder& folder) {
  const auto file = folder / "reply.wav";
  const auto command = "espeak-ng -w '" + file.string() + "' 'The meeting moved to three.'";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("espeak-ng could not write " + file.string());
  }
  return testsupport::readFile(file);
}

bool waitUntilQuiet(const Speaker& speaker) {
  return QTest::qWaitFor([&] { return !speaker.speaking(); }, 30000);
}

// Each test has its own sound server, and so its own speech service (started by the first
// speaker in a runtime folder of the test's own): one left from an earlier test would still
// play into a sound server that is gone.
class SpeakerTest : public testing::Test, WithQtApplication {
 protected:
  testsupport::SoundServer sound_;
  testsupport::TemporaryFolder folder_;
  testsupport::ScopedEnvironment runtime_{
      {{"XDG_RUNTIME_DIR", testsupport::privateFolder(folder_ / "runtime").string()}}};
};

TEST_F(SpeakerTest, StopWhileIdleReportsNothing) {
  RecordingSpeaker speaker;
  speaker.stop();
  EXPECT_TRUE(speaker.changes.empty());
  EXPECT_FALSE(speaker.speaking());
}

TEST_F(SpeakerTest, PlaysAWavToItsEnd) {
  RecordingSpeaker speaker;
  ASSERT_TRUE(speaker.play(spokenWav(folder_), "The meeting moved to three."));
  EXPECT_TRUE(speaker.speaking());
  ASSERT_TRUE(waitUntilQuiet(speaker));
  EXPECT_EQ(speaker.changes, (std::vector<bool>{true, false}));
  EXPECT_TRUE(speaker.said.empty());
}

TEST_F(SpeakerTest, AudioThatCannotBePlayedIsSaidInstead) {
  RecordingSpeaker speaker;
  EXPECT_FALSE(speaker.play("", "nothing"));
  EXPECT_FALSE(speaker.speaking());
  EXPECT_TRUE(speaker.changes.empty());

  if (speaker.play("{\"json\":\"this is not audio\"}", "Said instead.")) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !speaker.said.empty(); }, 30000));
  } else {
    speaker.say("Said instead.");  // what the caller does when play answers false
  }
  EXPECT_EQ(speaker.said, std::vector<std::string>{"Said instead."});
  ASSERT_TRUE(waitUntilQuiet(speaker));
  EXPECT_EQ(speaker.changes.back(), false);
}

TEST_F(SpeakerTest, SayingWhileAudioPlaysKeepsSpeakingOn) {
  RecordingSpeaker speaker;
  ASSERT_TRUE(speaker.play(spokenWav(folder_), "text"));
  speaker.say("Something else.");
  speaker.say("And another thing.");
  EXPECT_TRUE(speaker.speaking());
  ASSERT_TRUE(waitUntilQuiet(speaker));
  EXPECT_EQ(speaker.changes, (std::vector<bool>{true, false}));
}

TEST_F(SpeakerTest, StopEndsPlaybackAtOnce) {
  RecordingSpeaker speaker;
  ASSERT_TRUE(speaker.play(spokenWav(folder_), "text"));
  speaker.stop();
  EXPECT_FALSE(speaker.speaking());
  // A new reply plays on its own: nothing of the stopped one ends it early.
  ASSERT_TRUE(speaker.play(spokenWav(folder_), "text"));
  EXPECT_TRUE(speaker.speaking());
  ASSERT_TRUE(waitUntilQuiet(speaker));
  EXPECT_EQ(speaker.changes, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
