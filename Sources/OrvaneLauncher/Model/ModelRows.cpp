// Building and ranking the rows of the search screen, and filtering the clipboard list.
#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include <QString>
#include <QThreadPool>

#include "Sources/LauncherCore/Calculator.h"
#include "Sources/LauncherCore/Fuzzy.h"
#include "Sources/OrvaneLauncher/Model/LauncherModel.h"

namespace launcher {
namespace {

// Stands in when there is no default bot or when that bot has no colour of its own.
constexpr const char* assistantTint = "#6b6bf0";
// Bounds the "Results" section alone; the calculator row and the typed ask row come on top of it.
constexpr size_t resultLimit = 9;
constexpr size_t suggestionLimit = 6;

// The text with blanks and tabs (not line breaks) removed at both ends.
std::string trimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Blank or empty text has to leave here, because substr with npos as its start would throw.
  // Otherwise "  a b " gives first 2 and last 4, so 3 characters are kept, the inner blank among
  // them.
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The shortest decimal that reads back as the same number, always with a fraction ("12.0").
std::string shortestDecimal(double value) {
  // Fixed notation writes out every zero: the largest doubles take 309 digits before the point and
  // the smallest over 320 characters, so 400 holds any finite value.
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // to_chars writes a whole number without a point, so 12 arrives as "12" and leaves as "12.0".
  if (text.find('.') == std::string::npos)
    text += ".0";
  return text;
}

// The id is the key under which uses are counted, so it must stay the same even where the title
// changes.
Row commandRow(std::string id, std::string title, std::optional<std::string> subtitle,
               std::string symbol, Tile tile, RowAction::Kind action) {
  Row row;
  row.id = std::move(id);
  row.title = std::move(title);
  row.subtitle = std::move(subtitle);
  row.kind = "Command";
  row.symbol = std::move(symbol);
  row.tile = tile;
  row.action = RowAction::plain(action);
  return row;
}

// A bot without a colour leaves the tint unset; the assistant's own tint is filled in only by
// optionRows.
Row botRow(const BotChoice& bot) {
  Row row;
  row.id = "bot." + bot.id;
  row.title = "Ask " + bot.name;
  row.kind = "Bot";
  row.tint = bot.color;
  row.action = RowAction::ask(bot);
  return row;
}

// The "app." prefix is a contract: suggestedApps strips it from remembered row ids, and
// rankedResults builds the same id to look up the bonus before any row exists. Change all three
// together.
Row appRow(const LaunchableApp& app) {
  Row row;
  row.id = "app." + app.id;
  row.title = app.name;
  row.kind = "Application";
  if (!app.icon.empty())
    row.icon = app.icon;
  row.action = RowAction::openApp(app.url);
  return row;
}

// Turns the empty string that marks a missing icon into an unset value, as Row expects.
std::optional<std::string> iconOf(const LaunchableApp& app) {
  return app.icon.empty() ? std::nullopt : std::optional(app.icon);
}

}  // namespace

// Prefers the first bot whose name is "Orvane" in any letter case, then the first bot of the list;
// the result is unset only when there are no bots.
std::optional<BotChoice> LauncherModel::defaultBot() const {
  const auto named = std::find_if(bots_.begin(), bots_.end(), [](const BotChoice& bot) {
    return QString::fromStdString(bot.name).compare(QStringLiteral("Orvane"),
                                                    Qt::CaseInsensitive) == 0;
  });
  if (named != bots_.end())
    return *named;
  if (bots_.empty())
    return std::nullopt;
  return bots_.front();
}

// The ask row has to stay first, since refresh takes the front row as the pattern for the typed
// ask row.
std::vector<Row> LauncherModel::optionRows() {
  const auto bot = defaultBot();
  Row ask;
  ask.id = "cmd.ask";
  ask.title = bot ? "Ask " + bot->name : "Ask Orvane";
  ask.kind = "Bot";
  ask.tint = bot && bot->color ? *bot->color : assistantTint;
  // The action carries no bot, so the title and tint show the default bot as of this rebuild only.
  ask.action = RowAction::plain(RowAction::Kind::askDefault);

  Row clipboard;
  clipboard.id = "cmd.clipboard";
  clipboard.title = "Clipboard History";
  clipboard.kind = "Command";
  clipboard.symbol = "doc.on.clipboard.fill";
  clipboard.tile = Tile::orange;
  clipboard.action = RowAction::plain(RowAction::Kind::openClipboard);

  Row orvane;
  orvane.id = "cmd.orvane";
  orvane.title = "Open Orvane";
  orvane.kind = "Application";
  orvane.icon = iconOf(services_.workspace->knownApplication(Workspace::Known::orvane));
  orvane.action = RowAction::plain(RowAction::Kind::openOrvane);
  return {ask, clipboard, orvane};
}

// These rows are reached by typing only: rankedResults asks for them, the empty query does not.
// The pause row keeps one id under both titles, so its uses add up whichever way it is switched.
std::vector<Row> LauncherModel::utilityRows() {
  using Kind = RowAction::Kind;
  const bool enabled = services_.settings->current().clipboardEnabled;
  std::vector<Row> rows = {
      commandRow("cmd.pause", enabled ? "Pause Clipboard History" : "Resume Clipboard History",
                 std::nullopt, enabled ? "pause.fill" : "play.fill", Tile::teal,
                 Kind::pauseClipboard),
      commandRow("cmd.clear", "Clear Clipboard History", "Keeps pinned items", "trash.fill",
                 Tile::red, Kind::clearClipboard),
      commandRow("cmd.sleep", "Sleep Display", std::nullopt, "moon.fill", Tile::indigo,
                 Kind::sleepDisplay),
      commandRow("cmd.quit", "Quit Launcher", std::nullopt, "power", Tile::graphite, Kind::quit),
  };
  // Offered only while pasting is not possible, and put last so that the other rows keep their
  // places whether it is there or not.
  if (!services_.clipboard->canPaste())
    rows.push_back(commandRow("cmd.allow", "Allow Pasting into Apps", "Needs Accessibility",
                              "lock.open.fill", Tile::blue, Kind::allowPasting));
  return rows;
}

// Leaves out the default bot, by id, because optionRows already offers it. With no default bot the
// list is empty anyway.
std::vector<BotChoice> LauncherModel::otherBots() const {
  const auto chosen = defaultBot();
  std::vector<BotChoice> others;
  for (const auto& bot : bots_) {
    if (!chosen || bot.id != chosen->id)
      others.push_back(bot);
  }
  return others;
}

Row LauncherModel::agendaRow(const AgendaEntry& entry) {
  std::optional<std::string> label;
  if (entry.at)
    label = AgendaLabel::when(*entry.at, services_.clock->now(), services_.calendar);
  Row row;
  // Title and time together form the id, so entries of one title at different times are counted
  // apart: "agenda.Standup.1700000000.0" for a timed entry, "agenda.Standup.0.0" for one without a
  // time.
  row.id = "agenda." + entry.title + "." +
           (entry.at ? shortestDecimal(secondsSince1970(*entry.at)) : std::string("0.0"));
  row.title = entry.title;
  // Only the reason "overdue" shows in the subtitle, while any reason at all marks the row urgent
  // below.
  if (entry.reason == "overdue")
    row.subtitle = label ? "Overdue, " + *label : "Overdue";
  else
    row.subtitle = label;
  row.kind = entry.isEvent ? "Calendar" : "Reminder";
  const auto app = services_.workspace->knownApplication(
      entry.isEvent ? Workspace::Known::calendar : Workspace::Known::reminders);
  row.icon = iconOf(app);
  row.urgent = entry.reason.has_value();
  // Choosing the row opens the calendar or reminders application, not the entry itself.
  row.action = RowAction::openApp(app.url);
  return row;
}

std::vector<LaunchableApp> LauncherModel::suggestedApps() {
  // Points into apps_, which must not change while this function runs; the result holds copies. Of
  // two applications with one id the first is kept.
  std::unordered_map<std::string, const LaunchableApp*> byId;
  for (const auto& app : apps_)
    byId.emplace(app.id, &app);
  std::vector<LaunchableApp> suggested;
  std::set<std::string> seen;
  auto add = [&](const std::string& id) {
    const auto found = byId.find(id);
    // The lookup comes first, so ids of applications that are no longer installed are passed over,
    // and the insert then drops an id that was both used lately and is running.
    if (found != byId.end() && seen.insert(id).second)
      suggested.push_back(*found->second);
  };
  // The 20 latest uses cover rows of every kind, so fewer than 20 applications may come from them.
  for (const auto& rowId : usage_.recent(20)) {
    if (rowId.starts_with("app."))
      add(rowId.substr(4));
  }
  // Running applications follow the recently used ones and so get only the places those leave
  // within the suggestion limit.
  for (const auto& id : services_.workspace->runningApplications())
    add(id);
  return suggested;
}

// Rebuilds what the current screen lists from the query and the model's data, then brings the
// selection back into range. The clipboard screen has its own path and leaves the search sections
// as they were.
void LauncherModel::refresh() {
  if (screen_ == Screen::clipboard) {
    refreshClips();
    return;
  }
  const std::string text = trimBlanks(query_);
  std::vector<RowSection> sections;
  // Drops a section without rows, so that no heading stands alone.
  auto addSection = [&sections](std::string title, std::vector<Row> rows) {
    if (!rows.empty())
      sections.push_back({std::move(title), std::move(rows)});
  };

  if (text.empty()) {
    addSection("Orvane", optionRows());
    std::vector<Row> urgent;
    for (const auto& entry : agenda_.urgent)
      urgent.push_back(agendaRow(entry));
    addSection("Urgent", std::move(urgent));
    if (agenda_.next)
      addSection("Next Up", {agendaRow(*agenda_.next)});
    std::vector<Row> bots;
    for (const auto& bot : otherBots())
      bots.push_back(botRow(bot));
    addSection("Ask a Bot", std::move(bots));
    std::vector<Row> apps;
    for (const auto& app : suggestedApps()) {
      if (apps.size() == suggestionLimit)
        break;
      apps.push_back(appRow(app));
    }
    addSection("Apps", std::move(apps));
  } else {
    if (const auto value = Calculator::evaluate(text)) {
      Row row;
      row.id = "calc";
      row.title = Calculator::format(*value);
      row.subtitle = text;
      row.kind = "Copy";
      row.symbol = "equal";
      row.tile = Tile::orange;
      // Copies the formatted result, which is why the title has to be set before this line.
      row.action = RowAction::copy(row.title);
      addSection("Calculator", {row});
    }
    addSection("Results", rankedResults(text));
    Row ask = optionRows().front();
    // An id of its own keeps uses of the typed question apart from those of "cmd.ask", which may
    // also stand among the results. This section is never empty, so a typed query has at least one
    // row.
    ask.id = "ask.typed";
    ask.subtitle = text;
    addSection("Ask", {ask});
  }
  sections_ = std::move(sections);

  const int count = static_cast<int>(rows().size());
  // The order of min and max matters: with no rows, min gives -1 and max lifts it to 0. With 5
  // rows a selection of 7 becomes 4.
  selection_ = std::max(std::min(selection_, count - 1), 0);
  // Typed text puts the selection on the best row at each rebuild, also when one is caused by a
  // finished application scan.
  if (!text.empty())
    selection_ = 0;
}

std::vector<Row> LauncherModel::rankedResults(const std::string& text) {
  // Applications are the bulk of the candidates: they are scored by name and become rows only
  // when they make the list, which keeps a keystroke cheap over thousands of them.
  std::vector<Row> fixedRows = optionRows();
  for (const auto& bot : otherBots())
    fixedRows.push_back(botRow(bot));
  // Splits fixedRows: options and bots before it, utilities from it on. In the candidate order the
  // applications lie between the two. With 5 rows before it and 100 applications, those take
  // orders 5 to 104 and the utilities start at 105.
  const size_t appsAt = fixedRows.size();
  for (auto& row : utilityRows())
    fixedRows.push_back(std::move(row));

  struct Match {
    std::int64_t rank;
    size_t order;  // position among all candidates: options, bots, applications, utilities
  };
  // Two points per use, up to 20: 7 uses give 14, and from the tenth on nothing more is added, so
  // habit cannot outgrow the match without limit.
  auto bonus = [this](const std::string& id) {
    return static_cast<std::int64_t>(std::min(2 * usage_.count(id), 20.0));
  };
  std::vector<Match> matches;
  auto consider = [&](const std::string& title, const std::string& id, size_t order) {
    // A title that does not match is no candidate, however often its row was used.
    if (const auto score = Fuzzy::score(text, title))
      matches.push_back({*score + bonus(id), order});
  };
  for (size_t i = 0; i < appsAt; ++i)
    consider(fixedRows[i].title, fixedRows[i].id, i);
  for (size_t i = 0; i < apps_.size(); ++i)
    consider(apps_[i].name, "app." + apps_[i].id, appsAt + i);
  for (size_t i = appsAt; i < fixedRows.size(); ++i)
    consider(fixedRows[i].title, fixedRows[i].id, apps_.size() + i);

  const size_t kept = std::min(matches.size(), resultLimit);
  // Sorts only the rows that will be shown. partial_sort is not stable, so equal ranks are settled
  // by the candidate order, which is unique and keeps the list the same between rebuilds.
  std::partial_sort(matches.begin(), matches.begin() + kept, matches.end(),
                    [](const Match& a, const Match& b) {
                      return a.rank != b.rank ? a.rank > b.rank : a.order < b.order;
                    });
  std::vector<Row> results;
  for (size_t i = 0; i < kept; ++i) {
    // Undoes the numbering above: with 5 rows before the applications and 100 of those, order 7 is
    // apps_[2] and order 106 is fixedRows[6], the second utility.
    const size_t order = matches[i].order;
    if (order < appsAt)
      results.push_back(fixedRows[order]);
    else if (order < appsAt + apps_.size())
      results.push_back(appRow(apps_[order - appsAt]));
    else
      results.push_back(fixedRows[order - apps_.size()]);
  }
  return results;
}

void LauncherModel::scanAppsIfStale() {
  const Date now = services_.clock->now();
  if (now - scannedAt_ <= std::chrono::seconds(60))
    return;
  // Set before the answer arrives, so calls made while the scan runs do not start another.
  scannedAt_ = now;
  services_.workspace->scanApplications([model = QPointer(this)](std::vector<LaunchableApp> apps) {
    if (!model)
      return;
    Batch batch(*model);
    model->apps_ = std::move(apps);
    model->refresh();
  });
}

void LauncherModel::reloadClips() {
  // The listing runs on a connection of its own, opened on the worker too, so that captures on
  // the main thread go on and the keys typed meanwhile are answered.
  ClipboardStore::Opener opener;
  if (auto* store = services_.clipboard->store())
    opener = store->anotherOpener();
  // Numbers each request so that only the latest answer counts: when listing 5 starts before 4 has
  // answered, the result of 4 is dropped on arrival.
  const int listing = ++clipListing_;
  // The worker only carries the model pointer along; it is tested and used back in the queued
  // call. Without a store the opener is empty and an empty list is delivered.
  QThreadPool::globalInstance()->start([model = QPointer(this), opener, listing]() mutable {
    std::vector<ClipboardItem> items;
    if (opener) {
      try {
        items = opener()->items(500);
      } catch (const std::exception&) {
        // The list shows empty; the store's next operation may work again.
      }
      // Releases whatever the opener holds here on the worker, before the answer is posted.
      opener = nullptr;
    }
    // Posted to the application object, not to the model, which may be gone by now.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, listing, items = std::move(items)]() mutable {
          if (!model || model->clipListing_ != listing)
            return;
          Batch batch(*model);
          model->loadClips(std::move(items));
        },
        Qt::QueuedConnection);
  });
}

// Shows what matches at once; the callback filters again later, unless the model is gone, the
// screen has changed or the filter is blank.
void LauncherModel::loadClips(std::vector<ClipboardItem> items) {
  clipFilter_.load(std::move(items), [model = QPointer(this)] {
    // Large texts have been folded: a filter typed meanwhile may now match them.
    if (model && model->screen_ == Screen::clipboard && !trimBlanks(model->query_).empty()) {
      Batch batch(*model);
      model->refreshClips();
    }
  });
  refreshClips();
}

void LauncherModel::refreshClips() {
  clips_ = clipFilter_.matching(trimBlanks(query_));
  // Keeps the selected position where it can: 4 becomes 1 when two clips match, and 0 when none
  // do. Unlike in the search, typing does not move it to the top.
  selection_ = std::max(std::min(selection_, static_cast<int>(clips_.size()) - 1), 0);
}

}  // namespace launcher
