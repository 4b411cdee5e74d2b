/*
 * Checks how uses are counted per id and kept in a JSON defaults file. The tests record uses at
 * fixed times, then look either at the object's own counts or at the file. A stored entry sits
 * under launcherUsage as a pair, the count and then the time of the last use in seconds since
 * 1970. Writes may lag behind record(), so a test ends the object's scope or calls flush() before
 * it reads the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "Sources/OrvaneLauncher/Model/UsageMemory.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using launcher::dateFromSecondsSince1970;
using launcher::UsageMemory;

nlohmann::json readJson(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(UsageMemoryTest, RecordCountsRunsAndStoresTheWholeDictionaryAtOnce) {
  testsupport::TemporaryFolder folder;
  const auto file = folder / "config" / "defaults.json";
  writeText(file, R"({"other":"kept"})");
  {
    // No flush() is called in this scope, so the destructor has to leave the counts on disk before
    // the file is read.
    UsageMemory usage(file);
    usage.record("cmd.quit", dateFromSecondsSince1970(10));
    usage.record("app.a.desktop", dateFromSecondsSince1970(11));
    usage.record("cmd.quit", dateFromSecondsSince1970(12));
    usage.record("cmd.quit", dateFromSecondsSince1970(13));
    EXPECT_EQ(usage.count("cmd.quit"), 3);
  }
  const auto stored = readJson(file);
  EXPECT_EQ(stored["other"], "kept");
  // Uses at 10, 12 and 13 give a count of 3 and keep only the last time, 13.
  EXPECT_EQ(stored["launcherUsage"]["cmd.quit"], nlohmann::json({3.0, 13.0}));
  EXPECT_EQ(stored["launcherUsage"]["app.a.desktop"], nlohmann::json({1.0, 11.0}));

  // A second object carries on from the stored entry: 3 uses and one more give 4, with the new
  // time 20.
  UsageMemory reread(file);
  reread.record("cmd.quit", dateFromSecondsSince1970(20));
  reread.flush();
  EXPECT_EQ(readJson(file)["launcherUsage"]["cmd.quit"], nlohmann::json({4.0, 20.0}));
  EXPECT_EQ(reread.count("app.a.desktop"), 1);
}

// Running a row never waits for the defaults file: here reading it blocks until the test
// writes into it, which it does only after record() has returned.
TEST(UsageMemoryTest, RecordReturnsWhileTheFileCannotBeReadYet) {
  testsupport::TemporaryFolder folder;
  const auto file = folder / "defaults.json";
  UsageMemory usage(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);

  usage.record("cmd.quit", dateFromSecondsSince1970(10));
  EXPECT_EQ(usage.count("cmd.quit"), 1);
  // Opening a pipe for writing also waits for a reader, so this returns only once the background
  // read has begun; closing it then gives that read its end of file.
  std::ofstream(file) << R"({"other":"kept"})";
  usage.flush();
  const auto stored = readJson(file);
  EXPECT_EQ(stored["other"], "kept");
  EXPECT_EQ(stored["launcherUsage"]["cmd.quit"], nlohmann::json({1.0, 10.0}));
}

TEST(UsageMemoryTest, RecentGivesTheLatestIdsNewestFirst) {
  testsupport::TemporaryFolder folder;
  UsageMemory usage(folder / "defaults.json");
  // 7 and 25 share no factor, so the 25 times are 100 to 124, each once and out of order: i = 1
  // gives 107, i = 4 gives 103. The 20 newest are therefore 105 to 124.
  for (int i = 0; i < 25; ++i)
    usage.record("row." + std::to_string(i), dateFromSecondsSince1970(100 + (i * 7) % 25));
  const auto recent = usage.recent(20);
  ASSERT_EQ(recent.size(), 20u);
  double previous = 1e9;
  for (const auto& id : recent) {
    const double time = usage.entries().at(id)[1];
    EXPECT_LT(time, previous) << id;
    EXPECT_GE(time, 105) << id;  // the five oldest are left out
    previous = time;
  }
}

TEST(UsageMemoryTest, UnusableStoredUsageReadsAsNoUses) {
  struct Case {
    const char* stored;
    double countOfA;
  };
  const Case cases[] = {
      {R"({"launcherUsage":{"a":[2,5],"b":"x"}})", 0},  // one bad value spoils the whole
      {R"({"launcherUsage":[1,2]})", 0},
      {R"(not json)", 0},
      {R"({"launcherUsage":{"a":[7]}})", 0},        // too short to hold a count
      {R"({"launcherUsage":{"a":[1e300,5]}})", 0},  // no integer holds it
      {R"({"launcherUsage":{"a":[2.9,5]}})", 2},    // truncated
  };
  for (const auto& c : cases) {
    testsupport::TemporaryFolder folder;
    writeText(folder / "defaults.json", c.stored);
    UsageMemory usage(folder / "defaults.json");
    EXPECT_EQ(usage.count("a"), c.countOfA) << c.stored;
    usage.record("a", dateFromSecondsSince1970(9));
    // A new use adds to whatever was read, so 2.9 counts as 2 and becomes 3, while an unusable
    // entry goes from 0 to 1.
    EXPECT_EQ(usage.count("a"), c.countOfA + 1) << c.stored;
  }
}

}  // namespace
