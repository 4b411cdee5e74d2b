/*
 * Checks how launcher settings are read from a JSON file, compared and written back. Reading cases
 * go through loadText, which puts the text into a real settings.json and runs
 * LauncherSettings::load on it, so file access and decoding are tested together. Most checks
 * compare whole settings objects, so they rely on an equality that notices each field, which has a
 * test of its own. Loading is lenient and replaces a bad key by its default, while decoding a
 * nested value directly, or saving where that is impossible, throws.
 */
#include "Sources/LauncherCore/LauncherSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"

namespace launcher {
namespace {

using Hotkey = LauncherSettings::Hotkey;
using ExcludedApp = LauncherSettings::ExcludedApp;

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the caller loads it. An existing file is replaced.
void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

using testsupport::readFile;

// The folder object lives until the return value has been built, so the file is still there while
// load reads it.
LauncherSettings loadText(const std::string& text) {
  testsupport::TemporaryFolder folder;
  writeFile(folder / "settings.json", text);
  return LauncherSettings::load(folder / "settings.json");
}

// The expected values are written out as literals, so a changed default fails here even though the
// other tests compare against LauncherSettings{}.
TEST(LauncherSettingsTest, DefaultsAreTheDocumentedValues) {
  LauncherSettings settings;
  EXPECT_EQ(settings.hotkey.keyCode, 49u);
  EXPECT_EQ(settings.hotkey.modifiers, std::vector<std::string>{"option"});
  EXPECT_EQ(settings.hotkey.label, "\u2325 Space");
  EXPECT_TRUE(settings.clipboardEnabled);
  EXPECT_EQ(settings.retentionDays, 90);
  EXPECT_TRUE(settings.excludedApps.empty());
  EXPECT_TRUE(settings.startAtLogin);
  EXPECT_TRUE(settings.voiceEnabled);
  EXPECT_EQ(settings.spokenReplies, "voice");
  EXPECT_EQ(settings.clearRequestedAt, 0.0);
  // Retention is in seconds: 90 days * 86,400 = 7,776,000.
  EXPECT_EQ(settings.retention(), 7'776'000.0);
}

// Covers an empty file, valid JSON of the wrong type and broken JSON. None of them may make load
// throw.
TEST(LauncherSettingsTest, UnreadableOrNonObjectFilesGiveEveryDefault) {
  for (const char* text : {"", "[]", "null", "42", "\"text\"", "{", "not json", "{\"a\":}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(loadText(text), LauncherSettings{});
  }
  testsupport::TemporaryFolder folder;
  EXPECT_EQ(LauncherSettings::load(folder / "missing.json"), LauncherSettings{});
  EXPECT_EQ(LauncherSettings::load(folder.path()), LauncherSettings{});  // a folder
}

TEST(LauncherSettingsTest, AFileOverTheSizeLimitIsNotRead) {
  // Valid settings, padded with blanks to the limit and one byte past it.
  const std::string settings = R"({"retentionDays": 7})";
  // The size must be at least the 20 bytes of the settings text, since the unsigned subtraction
  // would wrap below that. Trailing blanks are legal JSON whitespace, so only the length can cause
  // a rejection.
  auto padded = [&](std::uintmax_t size) {
    return settings + std::string(size - settings.size(), ' ');
  };
  // The limit itself is still allowed. 7 differs from the default of 90, so it proves that the
  // file was read.
  EXPECT_EQ(loadText(padded(LauncherSettings::largestFile)).retentionDays, 7);
  EXPECT_EQ(loadText(padded(LauncherSettings::largestFile + 1)), LauncherSettings{});
}

// Each row sets one key; every other key must keep its default.
struct KeyCase {
  const char* json;
  // The complete result, not just the key under test, so a row also fails when its key disturbs
  // another one.
  LauncherSettings expected;
};

// Builds an expected value from the defaults plus one edit. The callback must take its argument by
// reference, or its change would be lost.
LauncherSettings with(auto change) {
  LauncherSettings settings;
  change(settings);
  return settings;
}

TEST(LauncherSettingsTest, EachKeyFallsBackToItsOwnDefault) {
  const LauncherSettings defaults;
  // The hotkey and the excluded apps are all or nothing: a hotkey without a label loses its valid
  // key code too, and one bad entry drops the whole list. Numbers are judged by value, so 30.0
  // days counts as 30 but 30.5 is refused, and so is anything below 1.
  const std::vector<KeyCase> cases = {
      // hotkey
      {R"({"hotkey": {"keyCode": 12, "modifiers": ["command", "shift"], "label": "⌘⇧Q"}})",
       with([](auto& s) {
         s.hotkey = {12, {"command", "shift"}, "⌘⇧Q"};
       })},
      {R"({"hotkey": {"keyCode": 12, "modifiers": [], "label": "Q", "extra": 1}})",
       with([](auto& s) {
         // An empty modifier list is valid, and an unknown key inside the hotkey is ignored.
         s.hotkey = {12, {}, "Q"};
       })},
      {R"({"hotkey": {"keyCode": 4294967295, "modifiers": ["option"], "label": "x"}})",
       with([](auto& s) {
         // The largest unsigned 32-bit value. One more, 4294967296, falls back to the default
         // below instead of wrapping to 0.
         s.hotkey = {4294967295u, {"option"}, "x"};
       })},
      {R"({"hotkey": {"keyCode": 49, "modifiers": ["command"]}})", defaults},
      {R"({"hotkey": {"keyCode": -1, "modifiers": ["command"], "label": "x"}})", defaults},
      {R"({"hotkey": {"keyCode": 4294967296, "modifiers": ["command"], "label": "x"}})", defaults},
      {R"({"hotkey": {"keyCode": 1.5, "modifiers": ["command"], "label": "x"}})", defaults},
      {R"({"hotkey": {"keyCode": "49", "modifiers": ["command"], "label": "x"}})", defaults},
      {R"({"hotkey": {"keyCode": 49, "modifiers": ["command", 1], "label": "x"}})", defaults},
      {R"({"hotkey": {"keyCode": 49, "modifiers": "command", "label": "x"}})", defaults},
      {R"({"hotkey": {"keyCode": 49, "modifiers": ["command"], "label": null}})", defaults},
      {R"({"hotkey": [49]})", defaults},
      {R"({"hotkey": null})", defaults},
      // clipboardEnabled
      {R"({"clipboardEnabled": false})", with([](auto& s) { s.clipboardEnabled = false; })},
      {R"({"clipboardEnabled": null})", defaults},
      {R"({"clipboardEnabled": 0})", defaults},
      {R"({"clipboardEnabled": "false"})", defaults},
      // retentionDays
      {R"({"retentionDays": 1})", with([](auto& s) { s.retentionDays = 1; })},
      {R"({"retentionDays": 30.0})", with([](auto& s) { s.retentionDays = 30; })},
      {R"({"retentionDays": 9223372036854775807})",
       with([](auto& s) { s.retentionDays = std::numeric_limits<std::int64_t>::max(); })},
      {R"({"retentionDays": 0})", defaults},
      {R"({"retentionDays": -5})", defaults},
      {R"({"retentionDays": "30"})", defaults},
      {R"({"retentionDays": 30.5})", defaults},
      {R"({"retentionDays": 9223372036854775808})", defaults},
      // excludedApps
      {R"({"excludedApps": [{"id": "org.gimp.GIMP", "name": "GIMP", "icon": "x"}, {"id": "a/b", "name": ""}]})",
       with([](auto& s) {
         // The extra icon key is ignored and an empty name is accepted, while a missing or null
         // field is not.
         s.excludedApps = {{"org.gimp.GIMP", "GIMP"}, {"a/b", ""}};
       })},
      {R"({"excludedApps": [{"id": "org.gimp.GIMP", "name": "GIMP"}, {"id": "x"}]})", defaults},
      {R"({"excludedApps": [{"id": "org.gimp.GIMP", "name": "GIMP"}, "x"]})", defaults},
      {R"({"excludedApps": [{"id": null, "name": "GIMP"}]})", defaults},
      {R"({"excludedApps": {"id": "a", "name": "b"}})", defaults},
      // startAtLogin and voiceEnabled
      {R"({"startAtLogin": false})", with([](auto& s) { s.startAtLogin = false; })},
      {R"({"startAtLogin": 1})", defaults},
      {R"({"voiceEnabled": false})", with([](auto& s) { s.voiceEnabled = false; })},
      {R"({"voiceEnabled": "no"})", defaults},
      // spokenReplies
      {R"({"spokenReplies": "off"})", with([](auto& s) { s.spokenReplies = "off"; })},
      {R"({"spokenReplies": "always"})", with([](auto& s) { s.spokenReplies = "always"; })},
      {R"({"spokenReplies": "Always"})", defaults},
      {R"({"spokenReplies": "never"})", defaults},
      {R"({"spokenReplies": true})", defaults},
      // clearRequestedAt
      {R"({"clearRequestedAt": 2.5})", with([](auto& s) { s.clearRequestedAt = 2.5; })},
      {R"({"clearRequestedAt": 1765929600123})",
       with([](auto& s) { s.clearRequestedAt = 1765929600123.0; })},
      {R"({"clearRequestedAt": "2.5"})", defaults},
      // keys nobody knows
      {R"({"theme": "dark", "HOTKEY": {"keyCode": 1}})", defaults},
  };
  for (const KeyCase& row : cases) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(loadText(row.json), row.expected);
  }
}

// Mixes good and bad keys in one file, to show that decoding goes on after a bad one.
TEST(LauncherSettingsTest, ABadKeyLeavesTheOtherKeysDecoded) {
  LauncherSettings settings = loadText(R"({
    "hotkey": {"keyCode": 49, "modifiers": ["command"]},
    "clipboardEnabled": false, "retentionDays": 7, "spokenReplies": "Off",
    "excludedApps": [{"id": "a", "name": "A"}], "voiceEnabled": 3, "clearRequestedAt": 9
  })");
  // The label is missing, so the command modifier must not survive either.
  EXPECT_EQ(settings.hotkey, Hotkey::standard());
  EXPECT_FALSE(settings.clipboardEnabled);
  EXPECT_EQ(settings.retentionDays, 7);
  // The match is case-sensitive: "Off" is not "off".
  EXPECT_EQ(settings.spokenReplies, "voice");
  EXPECT_EQ(settings.excludedApps, (std::vector<ExcludedApp>{{"a", "A"}}));
  EXPECT_TRUE(settings.voiceEnabled);
  // A whole number in the file is accepted for this floating-point field.
  EXPECT_EQ(settings.clearRequestedAt, 9.0);
}

// Decoding with get has no fallback and throws on a missing field or a wrong type. The defaults
// seen in the tests above therefore come from the callers of these conversions, not from the
// nested values.
TEST(LauncherSettingsTest, NestedValuesDecodeStrictlyOnTheirOwn) {
  auto hotkey = nlohmann::json::parse(R"({"keyCode": 1, "modifiers": ["shift"], "label": "S"})");
  EXPECT_EQ(hotkey.get<Hotkey>(), (Hotkey{1, {"shift"}, "S"}));
  EXPECT_THROW(nlohmann::json::parse(R"({"keyCode": 1, "modifiers": []})").get<Hotkey>(),
               std::invalid_argument);
  EXPECT_THROW(nlohmann::json::parse(R"({"id": "a"})").get<ExcludedApp>(), std::invalid_argument);
  EXPECT_THROW(nlohmann::json::parse("[]").get<LauncherSettings>(), std::invalid_argument);
}

TEST(LauncherSettingsTest, RetentionIsComputedWithoutOverflow) {
  LauncherSettings settings;
  settings.retentionDays = 1;
  EXPECT_EQ(settings.retention(), 86'400.0);
  settings.retentionDays = std::numeric_limits<std::int64_t>::max();
  // About 9.22e18 days * 86,400 is roughly 7.97e23, far beyond 64 bits, so the product has to be
  // formed in floating point.
  EXPECT_GT(settings.retention(), 7.9e23);  // a wrapped 64-bit product would be negative
}

TEST(LauncherSettingsTest, EqualityComparesTextsByCanonicalEquivalence) {
  LauncherSettings precomposed, decomposed;
  // One name holds é as a single code point, the other as e plus a combining accent. The bytes
  // differ, yet the settings must be equal.
  precomposed.excludedApps = {{"app", "Caf\u00e9"}};
  decomposed.excludedApps = {{"app", "Cafe\u0301"}};
  EXPECT_EQ(precomposed, decomposed);

  Hotkey a{49, {"option", "command"}, "x"}, b{49, {"command", "option"}, "x"};
  EXPECT_NE(a, b);  // order of modifiers matters

  struct Difference {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(LauncherSettings&);
  };
  // Each row changes one thing, so a field left out of the comparison is reported by its name.
  const Difference differences[] = {
      {"hotkey label", [](LauncherSettings& s) { s.hotkey.label = "Space"; }},
      {"keyCode", [](LauncherSettings& s) { s.hotkey.keyCode = 50; }},
      {"clipboardEnabled", [](LauncherSettings& s) { s.clipboardEnabled = false; }},
      {"retentionDays", [](LauncherSettings& s) { s.retentionDays = 91; }},
      {"excludedApps",
       [](LauncherSettings& s) {
         s.excludedApps = {{"a", "A"}};
       }},
      {"excluded name",
       [](LauncherSettings& s) {
         // Dropping the accent is a real difference: equivalence must not become accent-blind.
         s.excludedApps = {{"app", "Cafe"}};
       }},
      {"startAtLogin", [](LauncherSettings& s) { s.startAtLogin = false; }},
      {"voiceEnabled", [](LauncherSettings& s) { s.voiceEnabled = false; }},
      {"spokenReplies", [](LauncherSettings& s) { s.spokenReplies = "off"; }},
      {"clearRequestedAt", [](LauncherSettings& s) { s.clearRequestedAt = 0.5; }},
  };
  for (const auto& difference : differences) {
    SCOPED_TRACE(difference.name);
    // A fresh copy for each row keeps the changes from adding up and hiding a field that is not
    // compared.
    LauncherSettings changed = precomposed;
    difference.change(changed);
    EXPECT_NE(changed, precomposed);
  }
}

TEST(LauncherSettingsTest, SaveWritesSortedPrettyJsonWithEscapedSlashes) {
  testsupport::TemporaryFolder folder;
  LauncherSettings settings;
  settings.excludedApps = {{"org/app", "Ä"}};
  // 2.5 is exact in binary, so its printed form is predictable.
  settings.clearRequestedAt = 2.5;
  settings.save(folder / "settings.json");
  // In this raw string the backslash before the slash is a real character of the file. Letters
  // outside ASCII stay as they are, and the file ends with a newline.
  EXPECT_EQ(readFile(folder / "settings.json"), R"({
  "clearRequestedAt": 2.5,
  "clipboardEnabled": true,
  "excludedApps": [
    {
      "id": "org\/app",
      "name": "Ä"
    }
  ],
  "hotkey": {
    "keyCode": 49,
    "label": "⌥ Space",
    "modifiers": [
      "option"
    ]
  },
  "retentionDays": 90,
  "spokenReplies": "voice",
  "startAtLogin": true,
  "voiceEnabled": true
}
)");
}

TEST(LauncherSettingsTest, SavedFilesLoadBackEqual) {
  testsupport::TemporaryFolder folder;
  LauncherSettings odd;
  // Key code 0 is valid and must not be taken for a missing one. The label needs escaping for its
  // slash, quotes and backslash.
  odd.hotkey = {0, {"control", "option", "command", "shift"}, "a/b \"quoted\" \\ \u00e9"};
  odd.clipboardEnabled = false;
  // Would lose its last digits if it passed through a double on the way.
  odd.retentionDays = std::numeric_limits<std::int64_t>::max();
  odd.excludedApps = {{"x", "y"}, {"", ""}};
  odd.startAtLogin = false;
  odd.voiceEnabled = false;
  odd.spokenReplies = "always";
  // Has to be written with enough digits to read back as the very same double.
  odd.clearRequestedAt = 1765929600.123456;
  // Both rounds use the same file, so the second save also replaces an existing one.
  for (const LauncherSettings& settings : {LauncherSettings{}, odd}) {
    settings.save(folder / "settings.json");
    EXPECT_EQ(LauncherSettings::load(folder / "settings.json"), settings);
  }
}

TEST(LauncherSettingsTest, SaveDropsUnknownKeysAndLeavesNoTemporaryFile) {
  testsupport::TemporaryFolder folder;
  writeFile(folder / "settings.json", R"({"theme": "dark", "retentionDays": 3})");
  // The load is complete before save starts, so reading and writing the same path do not collide.
  LauncherSettings::load(folder / "settings.json").save(folder / "settings.json");
  auto saved = nlohmann::json::parse(readFile(folder / "settings.json"));
  EXPECT_FALSE(saved.contains("theme"));
  EXPECT_EQ(saved["retentionDays"], 3);
  // Only retentionDays was set, yet all eight known keys are written, the others with their
  // defaults.
  EXPECT_EQ(saved.size(), 8u);
  size_t files = 0;
  // Counts every entry in the folder, so a temporary file left beside the settings would make it
  // two.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(LauncherSettingsTest, SaveKeepsTheFileModeOfAnExistingFile) {
  testsupport::TemporaryFolder folder;
  writeFile(folder / "settings.json", "{}");
  // 0640 differs from both 0644 and 0600, the usual modes of a newly created file and of a private
  // temporary one, so a replacement that does not carry the mode over shows up.
  chmod((folder / "settings.json").c_str(), 0640);
  LauncherSettings{}.save(folder / "settings.json");
  struct stat info {};
  ASSERT_EQ(stat((folder / "settings.json").c_str(), &info), 0);
  // The mask strips the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(LauncherSettingsTest, SaveFailuresAreThrownAndLeaveTheFileUnchanged) {
  testsupport::TemporaryFolder folder;
  try {
    LauncherSettings{}.save(folder / "missing" / "settings.json");
    FAIL() << "saving into a missing folder succeeded";
  } catch (const std::system_error& error) {
    // The message has to name the path, so that the user can tell which file failed.
    EXPECT_NE(std::string(error.what()).find("missing/settings.json"), std::string::npos)
        << error.what();
  }
  // A failed save must not create the missing folder on the way.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

  writeFile(folder / "settings.json", "{\"retentionDays\": 5}");
  LauncherSettings invalid;
  // The byte 0xff cannot occur in UTF-8, so the failure comes from encoding the JSON and not from
  // the disk.
  invalid.spokenReplies = "\xff";  // not UTF-8: cannot be encoded
  EXPECT_ANY_THROW(invalid.save(folder / "settings.json"));
  // The old text must survive byte for byte, so the file may not be emptied before encoding has
  // succeeded.
  EXPECT_EQ(readFile(folder / "settings.json"), "{\"retentionDays\": 5}");
}

}  // namespace
}  // namespace launcher
