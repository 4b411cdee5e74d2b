#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sources/OrvaneLauncher/Model/AssistantTypes.h"
#include "Sources/OrvaneLauncher/Model/OrvaneFailure.h"

namespace launcher {

// The assistant's procedures as the launcher model uses them. OrvaneClient speaks them to the
// assistant's local server; tests give the model a scripted stand-in.
//
// Call on the main thread. Each call answers through its callback exactly once, later, on the
// main thread (never from inside the call), unless the client is destroyed first.
class AssistantClient {
 public:
  template <class T>
  using Done = std::function<void(OrvaneResult<T>)>;

  virtual ~AssistantClient() = default;

  // "bots/list": the bots in the server's order, duplicates included.
  virtual void bots(Done<std::vector<BotChoice>> done) = 0;
  // "agenda/upcoming".
  virtual void agenda(Done<Agenda> done) = 0;
  // "threads/send": the run id to follow, absent when the server gave none.
  virtual void send(const std::string& question, const std::string& botId,
                    Done<std::optional<std::string>> done) = 0;
  // "threads/get": the reply's text, absent while the bot is still working.
  virtual void reply(const std::string& botId, const std::string& runId,
                     Done<std::optional<std::string>> done) = 0;
  // "/api/voice/speak": audio bytes, absent on any failure (never an error).
  virtual void speech(const std::string& text, const std::string& botId,
                      std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace launcher
