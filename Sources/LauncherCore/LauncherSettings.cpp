/*
 * Converts the launcher's preferences to and from JSON and keeps them in a file. Loading goes from
 * a size check through a bounded read and a non-throwing parse to the lenient decoder, which
 * starts from default settings and replaces a field only when its JSON passes the checks. That
 * decoder shares its helpers with the strict decoders of a lone hot key or excluded app: the
 * helpers report failure as an empty optional, and the caller either keeps a default or throws.
 * Saving encodes all fields and hands the text to an atomic file write. No state is kept between
 * calls.
 */
#include "Sources/LauncherCore/LauncherSettings.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Sources/LauncherCore/AtomicFile.h"
#include "text/JsonText.h"
#include "text/UnicodeText.h"

namespace launcher {

namespace {

using nlohmann::json;

// A JSON number with a whole value within [low, high]. A fraction such as 49.0 whose value is
// whole counts, as it does for the platform decoders the settings editor is written against.
template <typename Integer>
std::optional<Integer> wholeNumber(const json& value) {
  constexpr auto low = std::numeric_limits<Integer>::min();
  constexpr auto high = std::numeric_limits<Integer>::max();
  // This test must come first: is_number_integer() is also true for unsigned numbers, and reading
  // one above the signed 64-bit maximum as int64_t would wrap to a negative value.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high))
      return std::nullopt;
    return static_cast<Integer>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(low))
      return std::nullopt;
    // The number > 0 guard keeps negative values out of the unsigned comparison, where -1 would
    // become 18446744073709551615 and be refused even for a signed Integer.
    if (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(high)) {
      return std::nullopt;
    }
    return static_cast<Integer>(number);
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    // high + 1 is a power of two, so it is exact as a double while high itself may not be.
    double limit = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
    if (!std::isfinite(number) || std::trunc(number) != number)
      return std::nullopt;
    // For std::int64_t the limit is 2^63. 9223372036854775807.0 rounds up to just that, so >=
    // refuses it before the cast, which would be undefined for a value out of range.
    if (number < static_cast<double>(low) || number >= limit)
      return std::nullopt;
    return static_cast<Integer>(number);
  }
  return std::nullopt;
}

// All or nothing: one bad member, or one modifier that is not a text, discards the whole hot key.
// Modifier names are not checked against a list, an empty array passes, and additional members are
// ignored.
std::optional<LauncherSettings::Hotkey> decodeHotkey(const json& value) {
  if (!value.is_object())
    return std::nullopt;
  auto keyCode = value.find("keyCode");
  auto modifiers = value.find("modifiers");
  auto label = value.find("label");
  if (keyCode == value.end() || modifiers == value.end() || label == value.end()) {
    return std::nullopt;
  }
  LauncherSettings::Hotkey hotkey;
  auto code = wholeNumber<std::uint32_t>(*keyCode);
  if (!code || !modifiers->is_array() || !label->is_string())
    return std::nullopt;
  hotkey.keyCode = *code;
  for (const json& modifier : *modifiers) {
    if (!modifier.is_string())
      return std::nullopt;
    hotkey.modifiers.push_back(modifier.get<std::string>());
  }
  hotkey.label = label->get<std::string>();
  return hotkey;
}

std::optional<LauncherSettings::ExcludedApp> decodeExcludedApp(const json& value) {
  if (!value.is_object())
    return std::nullopt;
  auto id = value.find("id");
  auto name = value.find("name");
  if (id == value.end() || name == value.end() || !id->is_string() || !name->is_string()) {
    return std::nullopt;
  }
  return LauncherSettings::ExcludedApp{id->get<std::string>(), name->get<std::string>()};
}

// The member's value, or nothing when it is missing or null: both read as absent.
const json* present(const json& object, const char* key) {
  // The returned pointer refers into `object`, so it is valid only while that value lives
  // unchanged.
  auto member = object.find(key);
  if (member == object.end() || member->is_null())
    return nullptr;
  return &*member;
}

void readBoolean(const json& object, const char* key, bool& field) {
  const json* value = present(object, key);
  if (value && value->is_boolean())
    field = value->get<bool>();
}

bool equalTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The loop indexes both lists with one counter, so unequal lengths have to be ruled out first.
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!text::canonicallyEqual(a[i], b[i]))
      return false;
  }
  return true;
}

}  // namespace

LauncherSettings::Hotkey LauncherSettings::Hotkey::standard() {
  return Hotkey{49, {"option"}, "\u2325 Space"};
}

bool operator==(const LauncherSettings::Hotkey& a, const LauncherSettings::Hotkey& b) {
  return a.keyCode == b.keyCode && equalTexts(a.modifiers, b.modifiers) &&
         text::canonicallyEqual(a.label, b.label);
}

bool operator==(const LauncherSettings::ExcludedApp& a, const LauncherSettings::ExcludedApp& b) {
  return text::canonicallyEqual(a.id, b.id) && text::canonicallyEqual(a.name, b.name);
}

// Excluded apps compare as a sequence: the same apps in another order make the settings unequal.
bool operator==(const LauncherSettings& a, const LauncherSettings& b) {
  return a.hotkey == b.hotkey && a.clipboardEnabled == b.clipboardEnabled &&
         a.retentionDays == b.retentionDays && a.excludedApps == b.excludedApps &&
         a.startAtLogin == b.startAtLogin && a.voiceEnabled == b.voiceEnabled &&
         text::canonicallyEqual(a.spokenReplies, b.spokenReplies) &&
         a.clearRequestedAt == b.clearRequestedAt;
}

double LauncherSettings::retention() const {
  // The default 90 days give 7,776,000 seconds, the unit ClipboardStore::prune takes.
  return static_cast<double>(retentionDays) * 86'400.0;
}

void to_json(json& out, const LauncherSettings::Hotkey& hotkey) {
  out = json{{"keyCode", hotkey.keyCode}, {"modifiers", hotkey.modifiers}, {"label", hotkey.label}};
}

void from_json(const json& in, LauncherSettings::Hotkey& hotkey) {
  auto decoded = decodeHotkey(in);
  if (!decoded) {
    throw std::invalid_argument(
        "hotkey: expected an object with \"keyCode\" (a whole number from 0 to 4294967295), "
        "\"modifiers\" (an array of texts) and \"label\" (a text)");
  }
  // Reached only after a full decode, so a throw leaves the caller's hot key as it was.
  hotkey = std::move(*decoded);
}

void to_json(json& out, const LauncherSettings::ExcludedApp& app) {
  out = json{{"id", app.id}, {"name", app.name}};
}

void from_json(const json& in, LauncherSettings::ExcludedApp& app) {
  auto decoded = decodeExcludedApp(in);
  if (!decoded) {
    throw std::invalid_argument("excluded app: expected an object with texts \"id\" and \"name\"");
  }
  app = std::move(*decoded);
}

// The key names must match those from_json looks up; a key spelled differently here would read
// back as absent and its field would return to the default.
void to_json(json& out, const LauncherSettings& settings) {
  out = json{{"hotkey", settings.hotkey},
             {"clipboardEnabled", settings.clipboardEnabled},
             {"retentionDays", settings.retentionDays},
             {"excludedApps", settings.excludedApps},
             {"startAtLogin", settings.startAtLogin},
             {"voiceEnabled", settings.voiceEnabled},
             {"spokenReplies", settings.spokenReplies},
             {"clearRequestedAt", settings.clearRequestedAt}};
}

void from_json(const json& in, LauncherSettings& settings) {
  if (!in.is_object())
    throw std::invalid_argument("settings: expected a JSON object");
  // Starting from defaults rather than from `settings` means that a missing key resets its field
  // instead of keeping the caller's earlier value.
  LauncherSettings decoded;

  if (const json* value = present(in, "hotkey")) {
    if (auto hotkey = decodeHotkey(*value))
      decoded.hotkey = std::move(*hotkey);
  }
  readBoolean(in, "clipboardEnabled", decoded.clipboardEnabled);
  if (const json* value = present(in, "retentionDays")) {
    auto days = wholeNumber<std::int64_t>(*value);
    // 30 and 30.0 both give 30 days, while 0, -5 and 7.5 leave the default of 90.
    if (days && *days >= 1)
      decoded.retentionDays = *days;
  }
  if (const json* value = present(in, "excludedApps"); value && value->is_array()) {
    // One bad element empties the whole list: a half-read list of exclusions could let a copy
    // through that the user meant to keep out, so none of it is trusted.
    std::vector<LauncherSettings::ExcludedApp> apps;
    bool complete = true;
    for (const json& element : *value) {
      auto app = decodeExcludedApp(element);
      if (!app) {
        complete = false;
        break;
      }
      apps.push_back(std::move(*app));
    }
    // Otherwise the field keeps its default, the empty list.
    if (complete)
      decoded.excludedApps = std::move(apps);
  }
  readBoolean(in, "startAtLogin", decoded.startAtLogin);
  readBoolean(in, "voiceEnabled", decoded.voiceEnabled);
  if (const json* value = present(in, "spokenReplies"); value && value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // The comparison is exact, so "Voice" or "OFF" leaves the default in place.
    if (text == "voice" || text == "always" || text == "off")
      decoded.spokenReplies = text;
  }
  if (const json* value = present(in, "clearRequestedAt"); value && value->is_number()) {
    decoded.clearRequestedAt = value->get<double>();
  }
  settings = std::move(decoded);
}

bool LauncherSettings::tooLarge(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // A file that is missing or cannot be measured counts as not too large; load then finds out by
  // opening it.
  return !error && size > largestFile;
}

LauncherSettings LauncherSettings::load(const std::filesystem::path& file) {
  if (tooLarge(file))
    return LauncherSettings{};
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
    return LauncherSettings{};
  // Read one byte past the limit, so that a file that grew since it was measured is refused too.
  std::string bytes(largestFile + 1, '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read with eofbit and failbit set, so only bad()
  // signals a real error here. A count of 1,000,000 passes and 1,000,001 is refused.
  if (stream.bad() || static_cast<std::uintmax_t>(stream.gcount()) > largestFile)
    return LauncherSettings{};
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // Malformed text parses to a discarded value, which is not an object, so it ends here too. This
  // check also keeps from_json from throwing for a non-object.
  if (!document.is_object())
    return LauncherSettings{};
  return document.get<LauncherSettings>();
}

void LauncherSettings::save(const std::filesystem::path& file) const {
  json document = *this;
  // The text is built completely before the write starts, so invalid UTF-8 throws while the old
  // file is still untouched.
  writeFileAtomically(file, text::dumpJsonIndented(document, 2) + "\n");
}

}  // namespace launcher
