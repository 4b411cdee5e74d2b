#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/AssistantTypes.h"

namespace launcher {

// The colour of the tile on which a row's symbol is drawn; the colour values are the views'.
enum class Tile { orange, red, indigo, blue, teal, graphite };

// What choosing a row does. Only `openApp` (app), `ask` (bot) and `copy` (text) carry a value.
struct RowAction {
  enum class Kind {
    openApp,  // `app`: a desktop entry's file path, or a desktop-file id
    ask,      // `bot`
    copy,     // `text`
    askDefault,
    openClipboard,
    openOrvane,
    pauseClipboard,
    clearClipboard,
    sleepDisplay,
    allowPasting,
    quit,
  };

  Kind kind = Kind::askDefault;
  std::string app;
  std::optional<BotChoice> bot;
  std::string text;

  static RowAction openApp(std::string app) { return {Kind::openApp, std::move(app), {}, {}}; }
  static RowAction ask(BotChoice bot) { return {Kind::ask, {}, std::move(bot), {}}; }
  static RowAction copy(std::string text) { return {Kind::copy, {}, {}, std::move(text)}; }
  static RowAction plain(Kind kind) { return {kind, {}, {}, {}}; }

  friend bool operator==(const RowAction&, const RowAction&) = default;
};

// One row of the search screen. `id` is the key its uses are counted under; ids may repeat
// within one list (the same agenda entry under two headings), so the views and the model tell
// rows apart by their position, never by id.
struct Row {
  std::string id;
  std::string title;  // what the fuzzy scorer matches
  std::optional<std::string> subtitle;
  // What the row is, as the views label it: "Application", "Command", "Bot", "Copy", "Calendar"
  // or "Reminder".
  std::string kind;
  std::optional<std::string> icon;    // an icon theme name or an image file's path
  std::optional<std::string> symbol;  // a symbol name, drawn on the tile
  Tile tile = Tile::graphite;
  std::optional<std::string> tint;  // "#rrggbb"; set on bot rows
  bool urgent = false;              // an agenda entry that carries a reason
  RowAction action;

  friend bool operator==(const Row&, const Row&) = default;
};

// A titled group of rows; titles are unique within one rebuild.
struct RowSection {
  std::string title;
  std::vector<Row> rows;

  friend bool operator==(const RowSection&, const RowSection&) = default;
};

}  // namespace launcher
