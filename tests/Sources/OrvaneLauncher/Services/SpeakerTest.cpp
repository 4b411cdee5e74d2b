#include "Sources/OrvaneLauncher/Services/Speaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
    if (voice) {
      Speaker::say(text);
    }
  }
  // Off where the speech service would find no sound server either, and wait for it.
  bool voice = true;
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

// The samples of a 16-bit mono WAV file as espeak-ng writes it, and its rate.
std::vector<std::int16_t> wavSamples(const std::string& wav) {
  const auto data = wav.find("data");
  if (data == std::string::npos) {
    throw std::runtime_error("no data chunk in the WAV file");
  }
  std::vector<std::int16_t> samples((wav.size() - data - 8) / 2);
  std::memcpy(samples.data(), wav.data() + data + 8, samples.size() * 2);
  return samples;
}

int wavRate(const std::string& wav) {
  std::uint32_t rate = 0;
  std::memcpy(&rate, wav.data() + 24, 4);
  return static_cast<int>(rate);
}

// From the first to the last sample louder than -40 dBFS: how long the sound lasts.
double soundSeconds(const std::vector<std::int16_t>& samples, int rate) {
  const auto loud = [](std::int16_t sample) { return std::abs(sample) > 328; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  if (first == samples.end()) {
    return 0;
  }
  return static_cast<double>(std::distance(first, last.base())) / rate;
}

// Records what the null sink plays, from its monitor, as 16 kHz mono 16-bit.
class SinkRecording {
 public:
  static constexpr int rate = 16000;

  explicit SinkRecording(std::filesystem::path file) : file_(std::move(file)) {
    recorder_ = std::make_unique<testsupport::BackgroundProgram>(
        std::vector<std::string>{
            "parec", "--raw", "--format=s16le", "--rate=16000", "--channels=1", "--latency-msec=20",
            std::string("--device=") + testsupport::SoundServer::sinkName + ".monitor"},
        std::map<std::string, std::string>{}, file_);
    // The idle null sink plays silence, so the recording grows once it runs.
    testsupport::waitUntilReady(*recorder_, "parec", file_, [this] { return size() > 0; });
  }

  // The recording so far, once another 0.3 s of it have come in: the end of what was played has
  // then gone through the monitor.
  std::vector<std::int16_t> samplesAfterMoreSilence() {
    const auto target = size() + static_cast<std::uintmax_t>(rate * 2 * 0.3);
    testsupport::waitUntilReady(*recorder_, "parec", file_, [&] { return size() >= target; });
    recorder_.reset();
    const std::string bytes = testsupport::readFile(file_);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::uintmax_t size() const {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file_, error);
    return error ? 0 : bytes;
  }

  std::filesystem::path file_;
  std::unique_ptr<testsupport::BackgroundProgram> recorder_;
};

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

TEST_F(SpeakerTest, PlaysAWavToItsLastSampleBeforeItStopsSpeaking) {
  const std::string wav = spokenWav(folder_);
  const double fileSeconds = soundSeconds(wavSamples(wav), wavRate(wav));
  ASSERT_GT(fileSeconds, 0.5);
  // Twice: a reply cut short loses its end only now and then.
  for (int run = 0; run < 2; ++run) {
    SinkRecording recording(folder_ / ("played-" + std::to_string(run) + ".raw"));
    RecordingSpeaker speaker;
    ASSERT_TRUE(speaker.play(wav, "The meeting moved to three."));
    EXPECT_TRUE(speaker.speaking());
    ASSERT_TRUE(waitUntilQuiet(speaker));
    EXPECT_EQ(speaker.changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(speaker.said.empty());
    const double played = soundSeconds(recording.samplesAfterMoreSilence(), SinkRecording::rate);
    EXPECT_NEAR(played, fileSeconds, 0.05) << "run " << run;
  }
}

TEST_F(SpeakerTest, BytesThatAreNotAudioAreRefusedForTheCallerToSay) {
  RecordingSpeaker speaker;
  for (const std::string& bytes :
       {std::string(), std::string("{\"json\":\"this is not audio\"}")}) {
    EXPECT_FALSE(speaker.play(bytes, "Said instead.")) << bytes;
    EXPECT_FALSE(speaker.speaking());
  }
  EXPECT_TRUE(speaker.changes.empty());
  EXPECT_TRUE(speaker.said.empty());
}

TEST_F(SpeakerTest, AudioWithoutASoundServerIsSaidByTheSpeaker) {
  const std::string wav = spokenWav(folder_);
  testsupport::ScopedEnvironment noServer("PULSE_SERVER",
                                          "unix:" + (folder_ / "no-server").string());
  RecordingSpeaker speaker;
  speaker.voice = false;
  ASSERT_TRUE(speaker.play(wav, "Said instead."));
  EXPECT_TRUE(speaker.speaking());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !speaker.said.empty(); }, 30000));
  EXPECT_EQ(speaker.said, std::vector<std::string>{"Said instead."});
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
