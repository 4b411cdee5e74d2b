#include <sys/stat.h>
#include <unistd.h>

#include "BridgeFixture.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedUmask.h"

namespace calendar_bridge {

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

  // Every operation answers the access sentence; standard error names the folder to look at.
  void expectAccessRefused(const fs::path& calendarsFolder, const fs::path& remindersFolder) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(operation.op);
      const Run result = run(nlohmann::json{{"op", operation.op}, {"input", badInput}}.dump());
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.output, nlohmann::json({{"error", operation.error}}).dump());
      const fs::path& folder =
          operation.error == kCalendarSentence ? calendarsFolder : remindersFolder;
      EXPECT_NE(result.errors.find(folder.string()), std::string::npos) << result.errors;
    }
  }
  void expectAccessRefused() { expectAccessRefused(calendars, reminders); }

  // The calendars or lists of a root, each as its folder and its title.
  static std::vector<std::string> collectionsIn(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root)) {
      found.push_back(entry.path().filename().string() + " " +
                      testsupport::readFile(entry.path() / "displayname"));
    }
    return found;
  }
  static unsigned modeOf(const fs::path& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }
};

TEST_F(BridgeAccessTest, MissingRootsNamedByTheEnvironmentAreNeverCreated) {
  fs::remove(calendars);
  fs::remove(reminders);
  expectAccessRefused();
  EXPECT_FALSE(fs::exists(calendars));
  EXPECT_FALSE(fs::exists(reminders));
}

// A new account has one calendar and one list, as the desktop's own store starts with.
TEST_F(BridgeAccessTest, MissingDefaultRootsStartWithOneCalendarAndOneList) {
  // The folders' modes are the program's own choice, not the mask's.
  testsupport::ScopedUmask usualMask(022);
  environment.erase("ORVANE_CALENDARS_DIR");
  environment.erase("ORVANE_REMINDERS_DIR");
  struct Case {
    std::optional<std::string> dataHome;  // XDG_DATA_HOME, under the test folder
    fs::path data;                        // where the roots go
  };
  const Case cases[] = {
      {"data", directory / "data"},
      {std::nullopt, directory / ".local" / "share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    if (c.dataHome) {
      environment["XDG_DATA_HOME"] = (directory / *c.dataHome).string();
    } else {
      environment.erase("XDG_DATA_HOME");
    }
    const fs::path events = c.data / "orvane" / "calendars";
    const fs::path lists = c.data / "orvane" / "reminders";
    const nlohmann::json listed = ask("calendar.list");
    EXPECT_EQ(listed["total"], 0) << listed;
    EXPECT_EQ(collectionsIn(events), std::vector<std::string>{"calendar Calendar"});
    EXPECT_FALSE(fs::exists(lists)) << "each operation makes only its own root";
    EXPECT_EQ(ask("reminders.list")["total"], 0);
    EXPECT_EQ(collectionsIn(lists), std::vector<std::string>{"reminders Reminders"});
    for (const fs::path& folder : {c.data, c.data / "orvane", events, lists}) {
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(ask("calendar.add", {{"title", "Lunch"}, {"start", "2026-11-05T12:00"}})["calendar"],
              "Calendar");
    EXPECT_EQ(ask("reminders.add", {{"title", "Milk"}})["list"], "Reminders");
    EXPECT_EQ(ask("calendar.list", {{"from", "2026-11-05"}})["total"], 1);
    EXPECT_EQ(ask("reminders.list")["total"], 1);
  }
}

// Only a missing root is made: one that exists and cannot be opened is the user's to mend.
TEST_F(BridgeAccessTest, DefaultRootThatCannotBeOpenedIsLeftAlone) {
  environment.erase("ORVANE_CALENDARS_DIR");
  environment.erase("ORVANE_REMINDERS_DIR");
  environment["XDG_DATA_HOME"] = (directory / "data").string();
  const fs::path events = directory / "data" / "orvane" / "calendars";
  const fs::path lists = directory / "data" / "orvane" / "reminders";
  fs::create_directories(events.parent_path());
  writeFile(events, "not a folder");
  writeFile(lists, "not a folder");
  expectAccessRefused(events, lists);
  EXPECT_TRUE(fs::is_regular_file(events));
  EXPECT_TRUE(fs::is_regular_file(lists));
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
  expectAccessRefused(directory / "file" / "calendars", directory / "file" / "reminders");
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

}  // namespace calendar_bridge
