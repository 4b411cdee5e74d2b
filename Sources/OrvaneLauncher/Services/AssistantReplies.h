#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sources/OrvaneLauncher/Model/AssistantTypes.h"

namespace launcher::AssistantReplies {

// Reading the payloads of the assistant's procedures. Each reads only the keys it names and
// ignores the rest; a value of the wrong shape reads as empty, never as an error. An array
// that holds anything but objects reads as an empty array as a whole.

// "bots/list": the elements with a text "id" and "name", in order, duplicates included.
std::vector<BotChoice> bots(const std::optional<nlohmann::json>& payload);

// One agenda object; absent when "title" or "source" is missing or not a text.
std::optional<AgendaEntry> agendaEntry(const nlohmann::json& object);

// "agenda/upcoming": "next" and "urgent"; entries that cannot be built are left out.
Agenda agenda(const std::optional<nlohmann::json>& payload);

// "threads/send": the "runId" text.
std::optional<std::string> runId(const std::optional<nlohmann::json>& payload);

// "threads/get": every text block of the bot's messages of the run, joined by a blank line;
// absent while the run is queued, leased or running, and when there is no text.
std::optional<std::string> replyText(const std::optional<nlohmann::json>& payload,
                                     const std::string& runId);

}  // namespace launcher::AssistantReplies
