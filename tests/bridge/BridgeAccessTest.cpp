#include <sys/stat.h>
#include <unistd.h>

#include "BridgeFixture.h"

namespace fs = std::filesystem;

namespace {

const char* const kCalendarSentence =
    "Orvane can't reach Calendar yet. Allow it in System Settings, under Privacy & Security, "
    "then Calendars.";
const char* const kRemindersSentence =
    "Orvane can't reach Reminders yet. Allow it in System Settings, under Privacy & Security, "
    "then Reminders.";

class BridgeAccessTest : public BridgeFixture {
 protected:
  // Every operation with input that would fail on its own, so only access can answer first.
  struct Operation {
    std::string op;
    std::string error;
  };
  const std::vector<Operation> operations = {
      {"calendar.list", kCalendarSentence},
      {"calendar.add", kCalendarSentence},
      {"reminders.list", kRemindersSentence},
      {"reminders.add", kRemindersSentence},
  };
  const nlohmann::json badInput = {{"from", "soon"}, {"to", 1},        {"start", nullptr},
                                   {"due", "x"},     {"list", "none"}, {"title", " "}};

  void expectAccessRefused() {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(operation.op);
      const Run result = run(nlohmann::json{{"op", operation.op}, {"input", badInput}}.dump());
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.output, nlohmann::json({{"error", operation.error}}).dump());
    }
  }
};

TEST_F(BridgeAccessTest, MissingRootsAreNotGrantedAndNeverCreated) {
  fs::remove(calendars);
  fs::remove(reminders);
  expectAccessRefused();
  EXPECT_FALSE(fs::exists(calendars));
  EXPECT_FALSE(fs::exists(reminders));
}

TEST_F(BridgeAccessTest, DefaultRootsLiveUnderXdgDataHome) {
  environment.erase("ORVANE_CALENDARS_DIR");
  environment.erase("ORVANE_REMINDERS_DIR");
  environment["XDG_DATA_HOME"] = (directory / "data").string();
  expectAccessRefused();
  EXPECT_FALSE(fs::exists(directory / "data"));

  addCollection(directory / "data" / "orvane" / "calendars", "home");
  addCollection(directory / "data" / "orvane" / "reminders", "todo");
  EXPECT_EQ(ask("calendar.list")["total"], 0);
  EXPECT_EQ(ask("reminders.list")["total"], 0);

  // Without XDG_DATA_HOME the data folder is under HOME.
  environment.erase("XDG_DATA_HOME");
  EXPECT_TRUE(ask("calendar.list").contains("error"));
  addCollection(directory / ".local" / "share" / "orvane" / "calendars", "home");
  EXPECT_EQ(ask("calendar.list")["total"], 0);
}

TEST_F(BridgeAccessTest, RootThatIsAFileIsDenied) {
  fs::remove(calendars);
  fs::remove(reminders);
  writeFile(calendars, "not a folder");
  writeFile(reminders, "not a folder");
  expectAccessRefused();
}

TEST_F(BridgeAccessTest, RootBelowAFileIsDenied) {
  writeFile(directory / "file", "x");
  environment["ORVANE_CALENDARS_DIR"] = (directory / "file" / "calendars").string();
  environment["ORVANE_REMINDERS_DIR"] = (directory / "file" / "reminders").string();
  expectAccessRefused();
}

// A root without permission to open it (root ignores permissions, so the program runs as an
// unprivileged user).
TEST_F(BridgeAccessTest, RootWithoutPermissionIsDenied) {
  runUnprivileged();
  // The same user can open the roots while they are open to it...
  ASSERT_EQ(ask("calendar.list")["total"], 0);
  ASSERT_EQ(ask("reminders.list")["total"], 0);
  fs::permissions(calendars, fs::perms::none);
  fs::permissions(reminders, fs::perms::none);
  // ...and not once it may not open them.
  expectAccessRefused();
}

TEST_F(BridgeAccessTest, EachOperationAsksOnlyForItsOwnRoot) {
  fs::remove(reminders);
  EXPECT_FALSE(ask("calendar.list").contains("error"));
  EXPECT_EQ(ask("reminders.list")["error"], kRemindersSentence);
  fs::create_directory(reminders);
  fs::remove(calendars);
  EXPECT_FALSE(ask("reminders.list").contains("error"));
  EXPECT_EQ(ask("calendar.add", {{"title", "x"}, {"start", "2026-11-05"}})["error"],
            kCalendarSentence);
}

}  // namespace
