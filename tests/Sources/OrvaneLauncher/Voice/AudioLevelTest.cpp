#include <gtest/gtest.h>

#include <vector>

#include "Sources/OrvaneLauncher/Voice/AudioInput.h"

namespace launcher {
namespace {

TEST(AudioLevelTest, IsTwelveTimesTheRootMeanSquareAtMostOne) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    float level;
  };
  const std::vector<Case> cases = {
      {"no samples", {}, 0},
      {"silence", std::vector<std::int16_t>(1024, 0), 0},
      // 1024 / 32768 = 1/32 full scale, whatever the sign.
      {"a quiet square wave", {1024, -1024, 1024, -1024}, 12.0f / 32},
      // Half the samples at 2048, half silent: RMS = 2048/32768 × √½.
      {"half silent", {2048, 0, -2048, 0}, 12 * 0.0625f * 0.70710678f},
      {"loud speech is capped", {20000, -20000, 20000}, 1},
      {"full scale", {-32768, 32767}, 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(audioLevel(c.samples), c.level, 1e-5) << c.name;
}

}  // namespace
}  // namespace launcher
