// The bridge reads what the user's folders and its caller hand it, and neither may make it hang
// or take memory without bound.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "BridgeFixture.h"

namespace calendar_bridge {

namespace fs = std::filesystem;

namespace {

class ReadingBoundsTest : public BridgeFixture {};

TEST_F(ReadingBoundsTest, ItemsThatAreNotSmallRegularFilesArePassedOver) {
  const auto work = addCollection(calendars, "work", "Work");
  writeItem(work / "a.ics", timedEvent("a", "kept", "20261105T100000", "20261105T110000"));
  // Endless, never answering, or too big to hold: each under an item's name.
  fs::create_symlink("/dev/zero", work / "zero.ics");
  ASSERT_EQ(::mkfifo((work / "pipe.ics").c_str(), 0600), 0);
  fs::create_symlink(work / "pipe.ics", work / "pipe-link.ics");
  const fs::path big = work / "big.ics";
  writeItem(big, timedEvent("big", "too big", "20261105T120000", "20261105T130000"));
  fs::resize_file(big, 17 * 1024 * 1024);  // a hole: the bound is on the size, not the bytes
  // Metadata files are read the same way.
  ASSERT_EQ(::mkfifo((work / "order").c_str(), 0600), 0);
  const auto other = addCollection(calendars, "other");
  fs::create_symlink("/dev/zero", other / "displayname");

  const auto answer = ask("calendar.list", {{"from", "2026-11-05"}, {"to", "2026-11-06"}});
  ASSERT_EQ(answer["total"], 1) << answer;
  EXPECT_EQ(answer["events"][0]["title"], "kept");
  const auto added =
      ask("calendar.add", {{"title", "t"}, {"start", "2026-11-05"}, {"calendar", "other"}});
  EXPECT_EQ(added["calendar"], "other") << added;
}

TEST_F(ReadingBoundsTest, RequestsOverOneMebibyteAreRefused) {
  // The program stops reading a request that is too long; the rest of it goes nowhere.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string request = R"({"op":"calendar.list"})";
  const Run answered = run(request + std::string(1024 * 1024 - request.size(), ' '));
  EXPECT_EQ(nlohmann::json::parse(answered.output)["total"], 0) << answered.output;
  for (const size_t padding : {size_t{1}, size_t{50} * 1024 * 1024}) {
    SCOPED_TRACE(padding);
    const Run refused = run(request + std::string(1024 * 1024 - request.size() + padding, ' '));
    EXPECT_EQ(refused.exitStatus, 0);
    EXPECT_EQ(refused.output, R"({"error":"The request wasn't valid JSON."})");
  }
}

}  // namespace

}  // namespace calendar_bridge
