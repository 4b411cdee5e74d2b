#include <stdlib.h>

#include <cstdio>

#include "BridgeFixture.h"
#include "ICalendarFile.h"

namespace calendar_bridge {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> titles(const nlohmann::json& answer) {
  std::vector<std::string> result;
  for (const auto& reminder : answer["reminders"]) {
    result.push_back(reminder["title"]);
  }
  return result;
}

class RemindersTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    todoList = addCollection(reminders, "todo", "Todo", "1");
  }
  fs::path todoList;
};

TEST_F(RemindersTest, SoonestFirstUndatedLastCompletedNever) {
  const auto errands = addCollection(reminders, "errands", "Errands", "2");
  writeItem(todoList / "a.ics", todo("a", "undated-1"));
  writeItem(todoList / "b.ics", todo("b", "due-late", {"DUE;TZID=Europe/Berlin:20261110T090000"}));
  writeItem(todoList / "c.ics", todo("c", "done", {"DUE:20261101T090000Z", "STATUS:COMPLETED"}));
  writeItem(todoList / "d.ics",
            todo("d", "done-date", {"DUE:20261101T090000Z", "COMPLETED:20261101T100000Z"}));
  writeItem(todoList / "e.ics", todo("e", "cancelled", {"STATUS:CANCELLED"}));
  writeItem(todoList / "f.ics", todo("f", "same-1", {"DUE:20261105T080000Z"}));
  writeItem(todoList / "g.ics", todo("g", "undated-2", {"STATUS:NEEDS-ACTION", "PRIORITY:1"}));
  writeItem(errands / "a.ics", todo("h", "same-2", {"DUE;TZID=Europe/Berlin:20261105T090000"}));
  writeItem(errands / "b.ics", todo("i", "day-only", {"DUE;VALUE=DATE:20261104"}));
  writeItem(errands / "c.ics",
            todo("j", "in-process", {"STATUS:IN-PROCESS", "DUE:20261231T230000Z"}));
  writeItem(errands / "d.ics", {"BEGIN:VTODO", "UID:k", "DTSTAMP:20260101T000000Z", "END:VTODO"});
  const auto answer = ask("reminders.list");
  EXPECT_EQ(titles(answer), (std::vector<std::string>{"day-only", "same-1", "same-2", "due-late",
                                                      "in-process", "undated-1", "undated-2", ""}))
      << answer;
  EXPECT_EQ(answer["total"], 8);
  EXPECT_EQ(answer["timeZone"], "Europe/Berlin");
  const auto& reminders = answer["reminders"];
  EXPECT_EQ(reminders[0], nlohmann::json({{"title", "day-only"},
                                          {"list", "Errands"},
                                          {"priority", 0},
                                          {"due", "2026-11-04T00:00:00+01:00"}}));
  EXPECT_EQ(reminders[1]["due"], "2026-11-05T09:00:00+01:00");
  EXPECT_EQ(reminders[4]["due"], "2027-01-01T00:00:00+01:00");
  EXPECT_EQ(reminders[6],
            nlohmann::json({{"title", "undated-2"}, {"list", "Todo"}, {"priority", 1}}));
  EXPECT_FALSE(reminders[7].contains("due"));
}

TEST_F(RemindersTest, AtMostOneHundredWithTheTotal) {
  for (int i = 0; i < 250; ++i) {
    char name[16], due[40];
    std::snprintf(name, sizeof name, "r%03d", i);
    std::snprintf(due, sizeof due, "DUE:2026%02d%02dT%02d0000Z", 1 + i / 28 % 12, 1 + i % 28,
                  i / 28 / 12 * 3);
    writeItem(todoList / (std::string(name) + ".ics"), todo(name, name, {due}));
  }
  const auto answer = ask("reminders.list");
  EXPECT_EQ(answer["total"], 250);
  ASSERT_EQ(answer["reminders"].size(), 100u);
  // Due order runs with the file numbers here: the 100 soonest are r000 to r099.
  EXPECT_EQ(answer["reminders"][0]["title"], "r000");
  EXPECT_EQ(answer["reminders"][99]["title"], "r099");
}

// Files that only libical's parse reads keep their place in the store's order among the others.
TEST_F(RemindersTest, EveryFormKeepsTheStoresOrder) {
  std::vector<std::string> expected;
  for (int i = 0; i < 90; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%03d", i);
    // A zone that only the file defines is read by libical.
    std::vector<std::string> lines =
        i % 7 == 0 ? std::vector<std::string>{"BEGIN:VTIMEZONE",    "TZID:Own",
                                              "BEGIN:STANDARD",     "DTSTART:19700101T000000",
                                              "TZOFFSETFROM:+0100", "TZOFFSETTO:+0100",
                                              "END:STANDARD",       "END:VTIMEZONE"}
                   : std::vector<std::string>{};
    const auto item =
        todo(name, name, {i % 7 == 0 ? "DUE;TZID=Own:20261105T090000" : "DUE:20261105T080000Z"});
    lines.insert(lines.end(), item.begin(), item.end());
    writeItem(todoList / (std::string(name) + ".ics"), lines);
    expected.push_back(name);
  }
  const auto answer = ask("reminders.list");
  EXPECT_EQ(answer["total"], 90);
  EXPECT_EQ(titles(answer), expected);
  EXPECT_EQ(answer["reminders"][0]["due"], "2026-11-05T09:00:00+01:00");
  EXPECT_EQ(answer["reminders"][7]["due"], "2026-11-05T09:00:00+01:00");
}

// Lists of hundreds are read on several threads, each keeping the earliest of what it read; the
// answer is still the soonest hundred in the store's order, whichever thread read which file.
TEST_F(RemindersTest, ManyFilesKeepTheStoresOrderAcrossReadingThreads) {
  const auto errands = addCollection(reminders, "errands", "Errands", "2");
  const std::vector<std::string> ownZone = {
      "BEGIN:VTIMEZONE",    "TZID:Own",         "BEGIN:STANDARD", "DTSTART:19700101T000000",
      "TZOFFSETFROM:+0100", "TZOFFSETTO:+0100", "END:STANDARD",   "END:VTIMEZONE"};
  std::vector<std::string> dated;
  int total = 0;
  for (const auto& [list, prefix] : {std::pair{todoList, "t"}, std::pair{errands, "e"}}) {
    for (int i = 0; i < 300; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%03d", prefix, i);
      // All due alike, so that only the store's order places them: some completed, some
      // undated (after all dated ones), some in a zone that only libical's parse reads, and many
      // in a named zone, which the threads meet while another one has its turn at libical's zones.
      std::vector<std::string> lines;
      if (i % 3 == 1) {
        lines = todo(name, name, {"DUE;TZID=Europe/Berlin:20261105T090000"});
      } else if (i % 10 == 3) {
        lines = todo(name, name, {"DUE:20261105T080000Z", "STATUS:COMPLETED"});
      } else if (i % 13 == 5) {
        lines = todo(name, name);
      } else if (i % 17 == 2) {
        lines = ownZone;
        const auto item = todo(name, name, {"DUE;TZID=Own:20261105T090000"});
        lines.insert(lines.end(), item.begin(), item.end());
      } else {
        lines = todo(name, name, {"DUE:20261105T080000Z"});
      }
      writeItem(list / (std::string(name) + ".ics"), lines);
      const bool completed = i % 3 != 1 && i % 10 == 3;
      const bool undated = i % 3 != 1 && !completed && i % 13 == 5;
      total += completed ? 0 : 1;
      if (!completed && !undated) {
        dated.push_back(name);
      }
    }
  }
  const auto answer = ask("reminders.list");
  EXPECT_EQ(answer["total"], total);
  dated.resize(100);
  EXPECT_EQ(titles(answer), dated);
}

// A memory file system gives a folder a few bytes an entry for its size, which says little of
// how long its names are: every name is still listed whole, in order.
TEST_F(RemindersTest, NamesLongerThanTheirFolderSuggests) {
  std::string made = "/dev/shm/orvane-names-XXXXXX";
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(made.data()) == nullptr) {
    GTEST_SKIP() << "no memory file system at /dev/shm";
  }
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{made};
  fs::create_directory_symlink(removed.folder, reminders / "memory");
  std::vector<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    char title[16];
    std::snprintf(title, sizeof title, "m%03d", i);
    writeItem(removed.folder / (title + std::string(200, 'x') + ".ics"),
              todo(title, title, {"DUE:20261105T080000Z"}));
    expected.push_back(title);
  }
  const auto answer = ask("reminders.list", {{"list", "memory"}});
  EXPECT_EQ(answer["total"], 150);
  expected.resize(100);
  EXPECT_EQ(titles(answer), expected);
}

// A listing holds every list's folder open while it reads: it takes the descriptors it may, and
// where even those are too few it says so rather than leaving lists out.
TEST_F(RemindersTest, ManyListsAreAllReadOrTheListingFails) {
  for (int i = 0; i < 80; ++i) {
    const std::string name = "list" + std::to_string(100 + i);
    writeItem(addCollection(reminders, name, name) / "a.ics", todo(name, name));
  }
  const struct {
    const char* limits;
    bool whole;
  } cases[] = {{"--nofile=40:4096", true}, {"--nofile=40:40", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    prefix = {"/usr/bin/prlimit", c.limits, "--"};
    const auto answer = ask("reminders.list");
    if (c.whole) {
      EXPECT_EQ(answer["total"], 80) << answer.dump();
    } else {
      ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 300);
      EXPECT_NE(answer["error"].get<std::string>().find("Too many lists"), std::string::npos);
    }
  }
}

TEST_F(RemindersTest, ListByTitle) {
  const auto shared = addCollection(reminders, "shared", "todo", "3");
  writeFile(shared / "readonly", "");
  addCollection(reminders, "work", "Work", "2");
  addCollection(reminders, "zeta", "Zeta", "4");
  writeItem(todoList / "a.ics", todo("a", "mine"));
  writeItem(shared / "a.ics", todo("b", "shared"));
  writeItem(reminders / "work" / "a.ics", todo("c", "work"));
  const struct {
    std::string name;
    std::vector<std::string> titles;
  } cases[] = {
      {"TODO", {"mine", "shared"}},  // every match, read-only ones too
      {" work\n", {"work"}},
      {"", {"mine", "work", "shared"}},  // blank counts as none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles(ask("reminders.list", {{"list", c.name}})), c.titles);
  }
  // Every title of every list, repeats included, in code-point order.
  EXPECT_EQ(ask("reminders.list", {{"list", "Home"}}),
            nlohmann::json(
                {{"error", "There's no list called Home. You can use: Todo, Work, Zeta, todo."}}));
}

TEST_F(RemindersTest, AddWithDueDates) {
  const struct {
    std::string due;
    std::string answer;
    std::string stored;  // DUE as written
    std::string tzid;
    std::string alarm;  // TRIGGER, or "" for none
  } cases[] = {
      {"2026-11-05", "2026-11-05T00:00:00+01:00", "20261105", "", ""},
      {"2026-11-05T14:30", "2026-11-05T14:30:00+01:00", "20261105T143000", "Europe/Berlin",
       "20261105T133000Z"},
      // Seconds stay in the alarm and the answer, never in the stored due time.
      {"2026-11-05T14:30:45", "2026-11-05T14:30:45+01:00", "20261105T143000", "Europe/Berlin",
       "20261105T133045Z"},
      // An offset is stored as the same moment in local time.
      {"2026-07-05T08:00:00-04:00", "2026-07-05T14:00:00+02:00", "20260705T140000", "Europe/Berlin",
       "20260705T120000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.due);
    const auto added = ask("reminders.add", {{"title", " Pay rent "}, {"due", c.due}});
    EXPECT_EQ(added, nlohmann::json({{"added", "Pay rent"},
                                     {"timeZone", "Europe/Berlin"},
                                     {"due", c.answer},
                                     {"list", "Todo"}}));
    const auto items = parsedItems(todoList);
    ASSERT_EQ(items.size(), 1u);
    icalcomponent* todo = items[0].first(ICAL_VTODO_COMPONENT);
    ASSERT_NE(todo, nullptr);
    EXPECT_EQ(items[0].path.filename(), std::string(icalcomponent_get_uid(todo)) + ".ics");
    EXPECT_EQ(propertyText(todo, ICAL_SUMMARY_PROPERTY), "Pay rent");
    EXPECT_EQ(propertyText(todo, ICAL_STATUS_PROPERTY), "NEEDS-ACTION");
    EXPECT_EQ(propertyText(todo, ICAL_DUE_PROPERTY), c.stored);
    EXPECT_EQ(propertyTzid(todo, ICAL_DUE_PROPERTY), c.tzid);
    if (!c.tzid.empty()) {
      EXPECT_NE(icalcomponent_get_timezone(items[0].calendar, c.tzid.c_str()), nullptr);
    }
    icalcomponent* alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
    if (c.alarm.empty()) {
      EXPECT_EQ(alarm, nullptr);
    } else {
      ASSERT_NE(alarm, nullptr);
      EXPECT_EQ(icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT), nullptr);
      EXPECT_EQ(propertyText(alarm, ICAL_ACTION_PROPERTY), "DISPLAY");
      EXPECT_EQ(propertyText(alarm, ICAL_TRIGGER_PROPERTY), c.alarm);
    }
    // It lists back with the stored due time.
    const auto listed = ask("reminders.list");
    ASSERT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["reminders"][0]["title"], "Pay rent");
    EXPECT_EQ(listed["reminders"][0]["priority"], 0);
    fs::remove(items[0].path);
  }
}

TEST_F(RemindersTest, AddWithoutDueAndWithNotes) {
  const auto added = ask("reminders.add", {{"title", "Call"}, {"notes", " ask about it "}});
  EXPECT_EQ(added,
            nlohmann::json({{"added", "Call"}, {"timeZone", "Europe/Berlin"}, {"list", "Todo"}}));
  const auto items = parsedItems(todoList);
  ASSERT_EQ(items.size(), 1u);
  icalcomponent* todo = items[0].first(ICAL_VTODO_COMPONENT);
  EXPECT_EQ(propertyText(todo, ICAL_DESCRIPTION_PROPERTY), "ask about it");
  EXPECT_EQ(propertyText(todo, ICAL_DUE_PROPERTY), "");
  EXPECT_EQ(icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT), nullptr);
  EXPECT_EQ(icalcomponent_get_first_component(items[0].calendar, ICAL_VTIMEZONE_COMPONENT),
            nullptr);
}

TEST_F(RemindersTest, AddChecksInOrder) {
  const auto readOnly = addCollection(reminders, "shared", "Shared", "0");
  writeFile(readOnly / "readonly", "");
  addCollection(reminders, "later", "Later", "5");
  const struct {
    nlohmann::json input;
    std::string error;
  } cases[] = {
      {{{"due", "2026-11-05"}}, "title is required."},
      {{{"title", "\u3000"}}, "title is required."},
      // An unusable due date is reported before an unknown list.
      {{{"title", "x"}, {"due", "soon"}, {"list", "Nope"}},
       "due must look like 2026-11-05T14:30, with an offset if it isn't Mac time."},
      {{{"title", "x"}, {"list", "Nope"}},
       "There's no list called Nope. You can use: Later, Todo."},
      {{{"title", "x"}, {"list", "shared"}},
       "There's no list called shared. You can use: Later, Todo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(ask("reminders.add", c.input), nlohmann::json({{"error", c.error}}));
  }
  EXPECT_TRUE(parsedItems(todoList).empty());
  // Without a name: the default list, else the first writable one.
  EXPECT_EQ(ask("reminders.add", {{"title", "x"}, {"list", "  "}})["list"], "Todo");
  environment["ORVANE_DEFAULT_LIST"] = "later";
  EXPECT_EQ(ask("reminders.add", {{"title", "x"}})["list"], "Later");
  EXPECT_EQ(ask("reminders.add", {{"title", "x"}, {"list", "LATER"}})["list"], "Later");
  environment["ORVANE_DEFAULT_LIST"] = "shared";
  EXPECT_EQ(ask("reminders.add", {{"title", "x"}}),
            nlohmann::json({{"error",
                             "Reminders wouldn't save it: the list \"Shared\" is "
                             "read-only"}}));
}

}  // namespace

}  // namespace calendar_bridge
