#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace launcher {

// The launcher's whole set of preferences as one plain value, and its file settings.json, which
// an outside settings editor writes too. Reading is lenient: each key that is absent, null,
// ill-typed or malformed takes its own default while the others keep their values, and a file
// that cannot be read at all gives every default, so loading never fails.
//
// A plain value: copy it between threads freely. load and save do their file input and output
// synchronously on the caller's thread.
struct LauncherSettings {
  // The global hot key that toggles the panel. keyCode is a macOS virtual key code (49 is the
  // space bar); the file keeps those codes so that it stays compatible with the settings editor.
  struct Hotkey {
    std::uint32_t keyCode = 0;
    std::vector<std::string> modifiers;  // "command", "option", "control", "shift"; order kept
    std::string label;                   // display text, used only in a log line

    // Option-Space, labelled "⌥ Space".
    static Hotkey standard();

    // Texts compare by canonical equivalence, modifiers element by element and in order.
    friend bool operator==(const Hotkey& a, const Hotkey& b);
  };

  // An application whose copies never enter the clipboard history.
  struct ExcludedApp {
    std::string id;    // the application identifier that the clipboard watcher compares
    std::string name;  // display only

    friend bool operator==(const ExcludedApp& a, const ExcludedApp& b);
  };

  Hotkey hotkey = Hotkey::standard();
  bool clipboardEnabled = true;
  // Days an unpinned clipboard item stays after its last use; at least 1 once decoded.
  std::int64_t retentionDays = 90;
  std::vector<ExcludedApp> excludedApps;
  bool startAtLogin = true;
  bool voiceEnabled = true;
  std::string spokenReplies = "voice";  // "voice", "always" or "off" once decoded
  // Time mark of the last request to clear the clipboard history; only compared with the last.
  double clearRequestedAt = 0;

  // retentionDays in seconds. Computed in floating point, so no day count can overflow it.
  double retention() const;

  // The settings in the file, or the defaults of every key that is missing or bad there. A file
  // larger than `largestFile` is not read at all and gives every default.
  static LauncherSettings load(const std::filesystem::path& file);

  // What the settings editor writes is a few kilobytes; the file is read every second, and
  // reading and parsing tens of megabytes each time would hold the launcher's main thread.
  static constexpr std::uintmax_t largestFile = 1'000'000;
  // Whether `file` exists and is larger than `largestFile`.
  static bool tooLarge(const std::filesystem::path& file);

  // Writes every key, pretty-printed with sorted keys and "/" escaped as "\/", replacing the file
  // atomically. The folder is not created. Throws std::system_error when writing fails and
  // nlohmann::json::type_error when a text is not valid UTF-8; the file is then unchanged.
  void save(const std::filesystem::path& file) const;

  // Every field equal, texts by canonical equivalence, clearRequestedAt by floating-point ==.
  friend bool operator==(const LauncherSettings& a, const LauncherSettings& b);
};

// JSON coding. Decoding a Hotkey or an ExcludedApp alone is strict: a missing or ill-typed field
// throws std::invalid_argument. Decoding LauncherSettings is lenient key by key and throws
// std::invalid_argument only when the value is not a JSON object.
void to_json(nlohmann::json& json, const LauncherSettings::Hotkey& hotkey);
void from_json(const nlohmann::json& json, LauncherSettings::Hotkey& hotkey);
void to_json(nlohmann::json& json, const LauncherSettings::ExcludedApp& app);
void from_json(const nlohmann::json& json, LauncherSettings::ExcludedApp& app);
void to_json(nlohmann::json& json, const LauncherSettings& settings);
void from_json(const nlohmann::json& json, LauncherSettings& settings);

}  // namespace launcher
