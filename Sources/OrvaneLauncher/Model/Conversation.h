#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Sources/LauncherCore/Date.h"
#include "Sources/OrvaneLauncher/Model/AssistantTypes.h"
#include "Sources/OrvaneLauncher/Model/Exchange.h"

namespace launcher {

class LauncherModel;

// The ask screen's conversation with the assistant's bots and the tasks behind it: loading the
// bots and the agenda, sending a question, polling for its reply, and reading replies aloud.
//
// Owned by the model, whose shared state (screen, query, notice) it changes while it opens a
// conversation. Main thread only: the assistant and the clock answer on the main thread, and no
// answer reaches a conversation whose model is gone.
class Conversation final {
 public:
  explicit Conversation(LauncherModel& model);
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  const std::optional<BotChoice>& bot() const { return bot_; }
  const std::vector<Exchange>& exchanges() const { return exchanges_; }
  bool asking() const { return asking_; }
  bool speaking() const { return speaking_; }
  const std::vector<BotChoice>& bots() const { return bots_; }
  const Agenda& agenda() const { return agenda_; }
  // The bot that the ask row and a question without a bot go to.
  std::optional<BotChoice> defaultBot() const;
  // The bots other than the default one, in the server's order.
  std::vector<BotChoice> otherBots() const;
  // Whether a question was asked or answered less than `span` ago.
  bool askedWithin(std::chrono::seconds span) const;

  // Asks for the bots, and for the agenda when the last one is over a minute old.
  void load();
  // Forgets the questions and answers shown.
  void clear() { exchanges_.clear(); }
  // Opens the ask screen with `bot` (the default one when absent) and sends the question typed
  // in the search field, if any; waits for the bot list when no bot is known yet but a load is
  // on its way.
  void open(std::optional<BotChoice> bot, bool spoken);
  // Sends `text`, or the search field's text when absent.
  void send(std::optional<std::string> text, bool spoken);

 private:
  void openNow(std::optional<BotChoice> bot, bool spoken);
  // Opens the conversation that waited for the bot list, if one waits.
  void openWaiting();
  void poll(std::string exchangeId, BotChoice bot, std::string runId, Date deadline, bool spoken);
  void finish(const std::string& exchangeId, const BotChoice& bot, std::string text, bool isReply,
              bool spoken);
  void speak(const std::string& text, const BotChoice& bot);

  LauncherModel& model_;
  std::optional<BotChoice> bot_;
  std::vector<Exchange> exchanges_;
  bool asking_ = false;
  bool speaking_ = false;
  std::vector<BotChoice> bots_;
  Agenda agenda_;
  Date agendaLoadedAt_;
  Date lastAskedAt_;
  int botLoadsInFlight_ = 0;
  // A conversation asked for before any bot was known, waiting for the bot list (its spoken
  // flag); `botWaits_` tells the bounding timer of the latest wait from older ones.
  std::optional<bool> waitingForBots_;
  int botWaits_ = 0;
};

}  // namespace launcher
