/*
 * Turns the assistant server's JSON into agenda entries, bots, run ids and reply text, treating
 * odd shapes as missing data. Small helpers swap an absent or wrongly typed value for a shared
 * null, empty object or empty array, so the functions below can chain lookups without checks
 * between them. The helpers return references into the payload or to those shared values, so the
 * payload must outlive their use.
 */
#include "Sources/OrvaneLauncher/Services/AssistantReplies.h"

#include <nlohmann/json.hpp>

#include "Sources/LauncherCore/AgendaLabel.h"

namespace launcher {

namespace {

using nlohmann::json;

// Static, so that references to it stay valid; null fails every type test, which makes a missing
// key and a wrong type come out alike.
const json& absent() {
  static const json null;
  return null;
}

const json& valueOf(const std::optional<json>& payload) {
  return payload ? *payload : absent();
}

const json& emptyObject() {
  static const json empty = json::object();
  return empty;
}

const json& emptyArray() {
  static const json empty = json::array();
  return empty;
}

const json& asObject(const json& value) {
  return value.is_object() ? value : emptyObject();
}

const json& asObject(const std::optional<json>& value) {
  return asObject(valueOf(value));
}

const json& member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() ? *found : absent();
}

// All or nothing: one element that is not an object empties the list, so [{"id": "a"}, 3] yields
// no elements.
const json& asArrayOfObjects(const json& value) {
  if (!value.is_array()) {
    return emptyArray();
  }
  for (const auto& element : value) {
    if (!element.is_object()) {
      return emptyArray();
    }
  }
  return value;
}

std::optional<std::string> text(const json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return value.get<std::string>();
}

}  // namespace

namespace AssistantReplies {

// Title and source are required; time and reason may be missing.
std::optional<AgendaEntry> agendaEntry(const json& object) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto title = text(member(object, "title"));
  auto source = text(member(object, "source"));
  if (!title || !source) {
    return std::nullopt;
  }
  AgendaEntry entry;
  // A missing or unknown kind counts as no event, which the model shows as a reminder.
  entry.isEvent = text(member(object, "kind")) == "event";
  entry.title = std::move(*title);
  if (const auto at = text(member(object, "at"))) {
    entry.at = AgendaLabel::parse(*at);
  }
  entry.source = std::move(*source);
  entry.reason = text(member(object, "reason"));
  return entry;
}

std::vector<BotChoice> bots(const std::optional<json>& payload) {
  std::vector<BotChoice> bots;
  for (const auto& element : asArrayOfObjects(valueOf(payload))) {
    auto id = text(member(element, "id"));
    auto name = text(member(element, "name"));
    if (id && name) {
      bots.push_back({std::move(*id), std::move(*name), text(member(element, "color"))});
    }
  }
  return bots;
}

Agenda agenda(const std::optional<json>& payload) {
  const auto& object = asObject(payload);
  Agenda agenda;
  // Without a "next" this looks at an empty object, finds no title and leaves the field unset.
  agenda.next = agendaEntry(asObject(member(object, "next")));
  for (const auto& element : asArrayOfObjects(member(object, "urgent"))) {
    if (auto entry = agendaEntry(element)) {
      agenda.urgent.push_back(std::move(*entry));
    }
  }
  return agenda;
}

std::optional<std::string> runId(const std::optional<json>& payload) {
  return text(member(asObject(payload), "runId"));
}

// Unset means either that the run is still going or that it left no text; the result does not tell
// which.
std::optional<std::string> replyText(const std::optional<json>& payload, const std::string& runId) {
  const auto& object = asObject(payload);
  const auto& run = member(object, "run");
  // Only this very run can hold the text back; if "run" is missing or has another id, the messages
  // are read.
  if (run.is_object() && text(member(run, "id")) == runId) {
    const auto status = text(member(run, "status")).value_or("");
    if (status == "queued" || status == "leased" || status == "running") {
      return std::nullopt;
    }
  }
  std::string joined;
  bool first = true;
  for (const auto& message : asArrayOfObjects(member(object, "messages"))) {
    if (text(member(message, "role")) != "bot" || text(member(message, "runId")) != runId) {
      continue;
    }
    for (const auto& block : asArrayOfObjects(member(message, "blocks"))) {
      const auto blockText = text(member(block, "text"));
      if (text(member(block, "kind")) != "text" || !blockText) {
        continue;
      }
      // A flag rather than joined.empty(), so an empty first block still gets its separator: ""
      // and "b" give two line breaks, then "b".
      if (!first) {
        joined += "\n\n";
      }
      joined += *blockText;
      first = false;
    }
  }
  if (joined.empty()) {
    return std::nullopt;
  }
  return joined;
}

}  // namespace AssistantReplies

}  // namespace launcher
