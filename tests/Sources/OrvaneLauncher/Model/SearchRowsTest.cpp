#include "Sources/LauncherCore/Calculator.h"
#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"

namespace modeltest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The path and icon derive from the id, so expected values can be read off it: "b.desktop" gives
// "/apps/b.desktop" and "icon-b.desktop".
LaunchableApp app(std::string id, std::string name) {
  return {id, name, "/apps/" + id, "icon-" + id};
}

class SearchRowsTest : public ModelFixture {};

TEST_F(SearchRowsTest, EmptyQueryWithNothingLoadedShowsOnlyTheOrvaneSection) {
  // A query of blanks counts as empty.
  for (const char* query : {"", "   ", "\t "}) {
    showWith({});
    model->setQuery(query);
    EXPECT_THAT(sectionTitles(), ElementsAre("Orvane")) << '"' << query << '"';
    EXPECT_THAT(rowTitles(), ElementsAre("Ask Orvane", "Clipboard History", "Open Orvane"));
  }
  const auto rows = model->rows();
  // With no bots loaded, the ask row falls back to this tint and to the default action.
  EXPECT_EQ(rows[0].tint, "#6b6bf0");
  EXPECT_EQ(rows[0].action.kind, RowAction::Kind::askDefault);
  EXPECT_EQ(rows[1].symbol, "doc.on.clipboard.fill");
  EXPECT_EQ(rows[2].icon, "orvane");
  EXPECT_EQ(rows[2].kind, "Application");
}

TEST_F(SearchRowsTest, EmptyQuerySectionsInOrderWithTheDefaultBotAndAgenda) {
  clock->advance(0);
  const Date now = clock->now();
  Agenda agenda;
  agenda.urgent.push_back({false, "Pay rent", std::nullopt, "reminders", "overdue"});
  agenda.urgent.push_back({true, "Review", now - std::chrono::hours(2), "calendar", "overdue"});
  agenda.next = AgendaEntry{true, "Standup", now + std::chrono::minutes(30), "calendar", {}};
  // "ORVANE" becomes the default bot although it comes second and is in capitals. It lends its
  // colour to the first row and is left out of "Ask a Bot".
  showWith({bot("h", "Helper"), bot("o", "ORVANE", "#112233")}, agenda);
  finishScan({app("a.desktop", "Alpha"), app("b.desktop", "Beta")});
  // An id that the scan did not find gives no row.
  workspace->running = {"b.desktop", "missing.desktop"};
  model->setQuery("");

  EXPECT_THAT(sectionTitles(), ElementsAre("Orvane", "Urgent", "Next Up", "Ask a Bot", "Apps"));
  EXPECT_THAT(rowTitles(), ElementsAre("Ask ORVANE", "Clipboard History", "Open Orvane", "Pay rent",
                                       "Review", "Standup", "Ask Helper", "Beta"));
  const auto rows = model->rows();
  EXPECT_EQ(rows[0].tint, "#112233");

  const Row& rent = rows[3];
  // The id joins the title and the date in seconds, with 0.0 for an entry without a date.
  // Standup's 1800001800.0 is the clock's 1800000000 plus 30 minutes.
  EXPECT_EQ(rent.id, "agenda.Pay rent.0.0");
  EXPECT_EQ(rent.subtitle, "Overdue");
  EXPECT_TRUE(rent.urgent);
  EXPECT_EQ(rent.kind, "Reminder");
  EXPECT_EQ(rent.icon, std::nullopt);
  EXPECT_EQ(rent.action, RowAction::openApp("/apps/todo.desktop"));

  // Tests for a prefix only; the text after it is left open.
  EXPECT_EQ(rows[4].subtitle.value_or("").rfind("Overdue, ", 0), 0u) << *rows[4].subtitle;

  const Row& standup = rows[5];
  EXPECT_EQ(standup.id, "agenda.Standup.1800001800.0");
  EXPECT_EQ(standup.subtitle, "in 30 min");
  EXPECT_FALSE(standup.urgent);
  EXPECT_EQ(standup.kind, "Calendar");
  EXPECT_EQ(standup.icon, "x-office-calendar");
  EXPECT_EQ(standup.action, RowAction::openApp("/apps/calendar.desktop"));

  EXPECT_EQ(rows[6].id, "bot.h");
  EXPECT_EQ(rows[6].action, RowAction::ask(bot("h", "Helper")));
  EXPECT_EQ(rows[7].id, "app.b.desktop");
  EXPECT_EQ(rows[7].icon, "icon-b.desktop");
}

TEST_F(SearchRowsTest, SuggestedAppsAreRecentlyRunOnesThenRunningOnesAtMostSix) {
  showWith({});
  std::vector<LaunchableApp> apps;
  for (char c = 'a'; c <= 'j'; ++c)
    apps.push_back(app(std::string(1, c), std::string("App ") + c));
  apps.push_back(app("a", "Second A"));  // the first of an id wins
  finishScan(apps);
  // Run "App c" then "App a" from a typed query; uses of commands do not count.
  for (const char* name : {"App c", "App a"}) {
    model->setQuery(name);
    model->activate();
    // Moves time between the runs, so that "App a" is clearly more recent than "App c".
    clock->advance(1);
  }
  model->setQuery("quit launcher");
  model->activate();
  // "a" is already listed as recently run and is not repeated. After a and c there is room for j,
  // d, e and f, which makes six, so g and h are dropped.
  workspace->running = {"j", "a", "d", "e", "f", "g", "h"};
  model->setQuery("");
  ASSERT_NE(section("Apps"), nullptr);
  std::vector<std::string> titles;
  for (const auto& row : section("Apps")->rows)
    titles.push_back(row.title);
  EXPECT_THAT(titles, ElementsAre("App a", "App c", "App j", "App d", "App e", "App f"));

  workspace->running.clear();
  model->setQuery("x");
  model->setQuery("");
  // With nothing running, just the two recently run apps remain.
  EXPECT_EQ(section("Apps")->rows.size(), 2u);
}

TEST_F(SearchRowsTest, TypedQueryShowsCalculatorResultsAndAsk) {
  showWith({bot("o", "Orvane")});
  // The blanks around the query are trimmed before it is calculated and shown.
  model->setQuery(" 2+3 ");
  EXPECT_THAT(sectionTitles(), ElementsAre("Calculator", "Ask"));
  const auto calc = model->rows()[0];
  EXPECT_EQ(calc.id, "calc");
  EXPECT_EQ(calc.title, Calculator::format(5));
  EXPECT_EQ(calc.subtitle, "2+3");
  EXPECT_EQ(calc.kind, "Copy");
  EXPECT_EQ(calc.action, RowAction::copy(Calculator::format(5)));
  const auto ask = model->rows()[1];
  EXPECT_EQ(ask.id, "ask.typed");
  EXPECT_EQ(ask.title, "Ask Orvane");
  EXPECT_EQ(ask.subtitle, "2+3");

  // Neither a calculation nor a match, yet the row to ask is still offered.
  model->setQuery("zzqqxx");
  EXPECT_THAT(sectionTitles(), ElementsAre("Ask"));
}

TEST_F(SearchRowsTest, RankingIsScorePlusUseBonusInCandidateOrder) {
  // Same titles score the same, so the order shows the candidate order and the use bonus.
  showWith({bot("o", "Orvane"), bot("o2", "Orvane")});
  finishScan(
      {app("x", "Ask Orvane"), app("e1", "Editor"), app("e2", "Editor"), app("e3", "Editor")});
  model->setQuery("ask orvane");
  std::vector<std::string> ids;
  for (const auto& row : section("Results")->rows)
    ids.push_back(row.id);
  // Commands come before bots and bots before apps. The bot "o" is the default, so it appears as
  // cmd.ask and not as a second bot row.
  EXPECT_THAT(ids, ElementsAre("cmd.ask", "bot.o2", "app.x"));

  // Looks the row up by id before every run, because the use bonus can move it to another
  // position.
  auto runEditor = [&](const std::string& id, int times) {
    for (int i = 0; i < times; ++i) {
      model->setQuery("editor");
      const auto rows = model->rows();
      const auto at =
          std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; });
      model->activateRow(static_cast<int>(at - rows.begin()));
    }
  };
  auto ranked = [&] {
    model->setQuery("editor");
    std::vector<std::string> order;
    for (const auto& row : section("Results")->rows)
      order.push_back(row.id);
    order.resize(3);  // the commands that also match follow
    return order;
  };
  EXPECT_THAT(ranked(), ElementsAre("app.e1", "app.e2", "app.e3"));
  runEditor("app.e3", 3);  // +6
  runEditor("app.e2", 2);  // +4
  EXPECT_THAT(ranked(), ElementsAre("app.e3", "app.e2", "app.e1"));
  // Each run adds 2 points. Without the cap, e3 would get 30 from its 15 runs and stay ahead of e2
  // with 20.
  runEditor("app.e2", 8);   // 10 runs: +20, the cap
  runEditor("app.e3", 12);  // 15 runs: +20 as well, so the candidate order decides
  EXPECT_THAT(ranked(), ElementsAre("app.e2", "app.e3", "app.e1"));
}

TEST_F(SearchRowsTest, ResultsHoldTheBestNine) {
  showWith({});
  std::vector<LaunchableApp> apps;
  for (int i = 0; i < 14; ++i)
    apps.push_back(app("t" + std::to_string(i), "Tool " + std::to_string(i)));
  finishScan(apps);
  model->setQuery("tool");
  // Fourteen apps match, but nine rows are kept, led by the first one scanned.
  EXPECT_EQ(section("Results")->rows.size(), 9u);
  EXPECT_EQ(section("Results")->rows[0].title, "Tool 0");
}

TEST_F(SearchRowsTest, UtilityRowsFollowTheSettingsAndThePasteRight) {
  showWith({});
  clipboard->pasteAllowed = false;
  model->setQuery("allow pasting");
  EXPECT_EQ(model->rows()[0].id, "cmd.allow");
  clipboard->pasteAllowed = true;
  model->setQuery("allow pastin");
  EXPECT_NE(model->rows()[0].id, "cmd.allow");

  model->setQuery("pause clip");
  EXPECT_EQ(model->rows()[0].title, "Pause Clipboard History");
  EXPECT_EQ(model->rows()[0].symbol, "pause.fill");
  // Changed in place without a report to the model, so the new title shows that the setting is
  // read while rows are built.
  settings->current().clipboardEnabled = false;
  model->setQuery("resume clip");
  EXPECT_EQ(model->rows()[0].title, "Resume Clipboard History");
  EXPECT_EQ(model->rows()[0].symbol, "play.fill");
}

TEST_F(SearchRowsTest, RebuildKeepsTheSelectedPositionOnEmptyQueryOnly) {
  model->willShow();
  model->setSelection(2);
  ScriptedAssistant::answer(assistant->botCalls,
                            OrvaneResult<std::vector<BotChoice>>({bot("o", "Orvane")}));
  // The default bot renames the first row and adds none, so index 2 still exists after the
  // rebuild.
  EXPECT_EQ(model->selection(), 2);
  ScriptedAssistant::answer(assistant->agendaCalls, OrvaneResult<Agenda>(Agenda{}));
  EXPECT_EQ(model->selection(), 2);
  // Past the end of the three rows, so it ends up on the last one instead of pointing at nothing.
  model->setSelection(7);
  model->setQuery("");
  EXPECT_EQ(model->selection(), 2);  // the last row
  model->setQuery("o");
  // A typed query always starts from its best row.
  EXPECT_EQ(model->selection(), 0);
}

// The scans are never finished, so the queue's size is the number started. At exactly 60 seconds
// no new scan starts, at 61 one does. The wait runs from the last scan and not from the last show,
// or the show at 60 would have put it off.
TEST_F(SearchRowsTest, ApplicationsAreScannedAtMostOnceAMinute) {
  model->willShow();
  EXPECT_EQ(workspace->scans.size(), 1u);
  clock->advance(60);
  model->willShow();
  EXPECT_EQ(workspace->scans.size(), 1u);
  clock->advance(1);
  model->willShow();
  EXPECT_EQ(workspace->scans.size(), 2u);
}

}  // namespace
}  // namespace modeltest
