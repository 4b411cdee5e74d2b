// The conversation with the assistant's bots: loading bots and agenda, sending a question,
// polling for its reply, and reading replies aloud.
#include <QString>
#include <QUuid>

#include "Sources/LauncherCore/Calculator.h"
#include "Sources/LauncherCore/SpokenText.h"
#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Model/Trimming.h"

namespace launcher {
namespace {

constexpr const char* signInText = "Open Orvane and sign in once, then try again.";
constexpr double pollInterval = 1;
constexpr auto answerTimeout = std::chrono::seconds(120);
// How long a question asked before any bot is known waits for the bot list that is on its way:
// the first question after launch (a spoken one above all) comes before the first load answers.
constexpr double botWait = 3;

std::string failureText(const OrvaneFailure& failure) {
  switch (failure.kind) {
    case OrvaneFailure::Kind::notLinked:
      return signInText;
    case OrvaneFailure::Kind::unreachable:
      return "Orvane isn't running.";
    case OrvaneFailure::Kind::refused:
      return failure.message;
  }
  return "Something went wrong sending that.";
}

}  // namespace

void LauncherModel::loadBots() {
  ++botLoadsInFlight_;
  services_.assistant->bots([model = QPointer(this)](OrvaneResult<std::vector<BotChoice>> bots) {
    if (!model)
      return;
    Batch batch(*model);
    --model->botLoadsInFlight_;
    if (bots) {
      model->bots_ = std::move(*bots);
      model->refresh();
    }
    model->openWaitingAsk();
  });
  const Date now = services_.clock->now();
  if (now - agendaLoadedAt_ <= std::chrono::seconds(60))
    return;
  agendaLoadedAt_ = now;
  services_.assistant->agenda([model = QPointer(this)](OrvaneResult<Agenda> agenda) {
    if (!model)
      return;
    Batch batch(*model);
    if (!agenda) {
      model->agendaLoadedAt_ = distantPast();  // asked again at the next show
      return;
    }
    model->agenda_ = std::move(*agenda);
    model->refresh();
  });
}

void LauncherModel::openAsk(std::optional<BotChoice> bot, bool spoken) {
  if (!bot && !defaultBot() && botLoadsInFlight_ > 0) {
    // Without a session the load fails at once, so only a signed-in launcher waits here.
    askWaitingForBots_ = spoken;
    const int wait = ++botWaits_;
    services_.clock->after(botWait, [model = QPointer(this), wait] {
      if (!model || model->botWaits_ != wait)
        return;
      Batch batch(*model);
      model->openWaitingAsk();
    });
    return;
  }
  askWaitingForBots_.reset();
  openAskNow(std::move(bot), spoken);
}

void LauncherModel::openWaitingAsk() {
  if (!askWaitingForBots_)
    return;
  const bool spoken = *askWaitingForBots_;
  askWaitingForBots_.reset();
  ++botWaits_;  // its timer has no more to do
  openAskNow(std::nullopt, spoken);
}

void LauncherModel::openAskNow(std::optional<BotChoice> bot, bool spoken) {
  if (!bot)
    bot = defaultBot();
  if (!bot) {
    notice_ = signInText;
    return;
  }
  const std::string pending = trimWhitespace(query_);
  askBot_ = std::move(bot);
  exchanges_.clear();
  screen_ = Screen::ask;
  setQuery("");
  ++focusToken_;
  if (!pending.empty() && !Calculator::evaluate(pending))
    sendAsk(pending, spoken);
}

void LauncherModel::sendAsk(std::optional<std::string> text, bool spoken) {
  const std::string question = trimWhitespace(text.value_or(query_));
  if (question.empty() || !askBot_)
    return;
  if (asking_) {
    // One question at a time: this one waits in the search field, as a typed one does.
    if (text)
      setQuery(question);
    return;
  }
  setQuery("");
  asking_ = true;
  lastAskedAt_ = services_.clock->now();
  const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  exchanges_.push_back({id, question, std::nullopt});

  const BotChoice bot = *askBot_;
  services_.assistant->send(
      question, bot.id,
      [model = QPointer(this), id, bot, spoken](OrvaneResult<std::optional<std::string>> sent) {
        if (!model)
          return;
        Batch batch(*model);
        if (!sent)
          model->finishQuestion(id, bot, failureText(sent.error()), false, spoken);
        else if (!*sent)
          model->finishQuestion(id, bot, "Sent to " + bot.name + ".", false, spoken);
        else
          model->poll(id, bot, **sent, model->services_.clock->now() + answerTimeout, spoken);
      });
}

void LauncherModel::poll(std::string exchangeId, BotChoice bot, std::string runId, Date deadline,
                         bool spoken) {
  if (services_.clock->now() >= deadline) {
    finishQuestion(exchangeId, bot, bot.name + " is still working. The reply will be in Orvane.",
                   false, spoken);
    return;
  }
  services_.clock->after(
      pollInterval, [model = QPointer(this), exchangeId, bot, runId, deadline, spoken] {
        if (!model)
          return;
        model->services_.assistant->reply(
            bot.id, runId,
            [model, exchangeId, bot, runId, deadline,
             spoken](OrvaneResult<std::optional<std::string>> reply) {
              if (!model)
                return;
              Batch batch(*model);
              if (reply && *reply)
                model->finishQuestion(exchangeId, bot, **reply, true, spoken);
              else if (!reply && reply.error().kind == OrvaneFailure::Kind::notLinked)
                // Signed out while waiting: no later poll can succeed, so say so now.
                model->finishQuestion(exchangeId, bot, signInText, false, spoken);
              else
                model->poll(exchangeId, bot, runId, deadline, spoken);
            });
      });
}

void LauncherModel::finishQuestion(const std::string& exchangeId, const BotChoice& bot,
                                   std::string text, bool isReply, bool spoken) {
  // A conversation emptied meanwhile no longer holds the exchange: its answer is dropped, and
  // never lands in the new conversation.
  for (auto& exchange : exchanges_) {
    if (exchange.id == exchangeId)
      exchange.answer = text;
  }
  asking_ = false;
  lastAskedAt_ = services_.clock->now();
  const std::string& setting = services_.settings->current().spokenReplies;
  if (isReply && (setting == "always" || (setting != "off" && spoken)))
    speak(text, bot);
}

void LauncherModel::speak(const std::string& text, const BotChoice& bot) {
  const std::string shaped = SpokenText::from(text);
  if (shaped.empty())
    return;
  services_.assistant->speech(shaped, bot.id,
                              [model = QPointer(this), shaped](std::optional<std::string> audio) {
                                if (!model)
                                  return;
                                auto& speaker = *model->services_.speaker;
                                if (audio && speaker.play(*audio, shaped))
                                  return;
                                speaker.say(shaped);
                              });
}

}  // namespace launcher
