#include "Sources/OrvaneLauncher/Voice/Microphone.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"

namespace launcher {
namespace {

// As at login: the launcher starts before the sound server is there, and the user holds the key
// once it is.
TEST(MicrophoneTest, TheDefaultInputIsLookedUpAgainAtEveryStart) {
  testsupport::TemporaryFolder folder;
  Microphone microphone;
  int blocks = 0;
  const auto count = [&](std::span<const std::int16_t> samples) {
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(AudioInput::blockFrames));
    ++blocks;
  };
  {
    testsupport::ScopedEnvironment noServer("PULSE_SERVER",
                                            "unix:" + (folder / "not-yet").string());
    const auto error = microphone.start(count);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("no audio input device"), std::string::npos) << *error;
  }
  // The session's sound server, there now.
  EXPECT_EQ(microphone.start(count), std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([&] { return blocks >= 3; }, 30000));
  microphone.stop();
  const int stopped = blocks;
  // Blocks already on their way are dropped.
  QCoreApplication::processEvents();
  EXPECT_EQ(blocks, stopped);
}

}  // namespace
}  // namespace launcher
