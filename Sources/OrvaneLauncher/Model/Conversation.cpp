#include "Sources/OrvaneLauncher/Model/Conversation.h"

#include <algorithm>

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

Conversation::Conversation(LauncherModel& model)
    : model_(model), agendaLoadedAt_(distantPast()), lastAskedAt_(distantPast()) {
  model_.services_.speaker->onChange = [model = QPointer(&model_), this](bool speaking) {
    if (!model)
      return;
    LauncherModel::Batch batch(*model);
    speaking_ = speaking;
  };
}

Conversation::~Conversation() {
  model_.services_.speaker->onChange = [](bool) {};
}

std::optional<BotChoice> Conversation::defaultBot() const {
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

std::vector<BotChoice> Conversation::otherBots() const {
  const auto chosen = defaultBot();
  std::vector<BotChoice> others;
  for (const auto& bot : bots_) {
    if (!chosen || bot.id != chosen->id)
      others.push_back(bot);
  }
  return others;
}

bool Conversation::askedWithin(std::chrono::seconds span) const {
  return model_.services_.clock->now() - lastAskedAt_ < span;
}

void Conversation::load() {
  auto& services = model_.services_;
  ++botLoadsInFlight_;
  services.assistant->bots(
      [model = QPointer(&model_), this](OrvaneResult<std::vector<BotChoice>> bots) {
        if (!model)
          return;
        LauncherModel::Batch batch(*model);
        --botLoadsInFlight_;
        if (bots) {
          bots_ = std::move(*bots);
          model->refresh();
        }
        openWaiting();
      });
  const Date now = services.clock->now();
  if (now - agendaLoadedAt_ <= std::chrono::seconds(60))
    return;
  agendaLoadedAt_ = now;
  services.assistant->agenda([model = QPointer(&model_), this](OrvaneResult<Agenda> agenda) {
    if (!model)
      return;
    LauncherModel::Batch batch(*model);
    if (!agenda) {
      agendaLoadedAt_ = distantPast();  // asked again at the next show
      return;
    }
    agenda_ = std::move(*agenda);
    model->refresh();
  });
}

void Conversation::open(std::optional<BotChoice> bot, bool spoken) {
  if (!bot && !defaultBot() && botLoadsInFlight_ > 0) {
    // Without a session the load fails at once, so only a signed-in launcher waits here.
    waitingForBots_ = spoken;
    const int wait = ++botWaits_;
    model_.services_.clock->after(botWait, [model = QPointer(&model_), this, wait] {
      if (!model || botWaits_ != wait)
        return;
      LauncherModel::Batch batch(*model);
      openWaiting();
    });
    return;
  }
  waitingForBots_.reset();
  openNow(std::move(bot), spoken);
}

void Conversation::openWaiting() {
  if (!waitingForBots_)
    return;
  const bool spoken = *waitingForBots_;
  waitingForBots_.reset();
  ++botWaits_;  // its timer has no more to do
  openNow(std::nullopt, spoken);
}

void Conversation::openNow(std::optional<BotChoice> bot, bool spoken) {
  if (!bot)
    bot = defaultBot();
  if (!bot) {
    model_.notice_ = signInText;
    return;
  }
  const std::string pending = trimWhitespace(model_.query_);
  bot_ = std::move(bot);
  exchanges_.clear();
  model_.screen_ = Screen::ask;
  model_.setQuery("");
  ++model_.focusToken_;
  if (!pending.empty() && !Calculator::evaluate(pending))
    send(pending, spoken);
}

void Conversation::send(std::optional<std::string> text, bool spoken) {
  const std::string question = trimWhitespace(text.value_or(model_.query_));
  if (question.empty() || !bot_)
    return;
  if (asking_) {
    // One question at a time: this one waits in the search field, as a typed one does.
    if (text)
      model_.setQuery(question);
    return;
  }
  model_.setQuery("");
  asking_ = true;
  lastAskedAt_ = model_.services_.clock->now();
  const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  exchanges_.push_back({id, question, std::nullopt});

  const BotChoice bot = *bot_;
  model_.services_.assistant->send(question, bot.id,
                                   [model = QPointer(&model_), this, id, bot,
                                    spoken](OrvaneResult<std::optional<std::string>> sent) {
                                     if (!model)
                                       return;
                                     LauncherModel::Batch batch(*model);
                                     if (!sent)
                                       finish(id, bot, failureText(sent.error()), false, spoken);
                                     else if (!*sent)
                                       finish(id, bot, "Sent to " + bot.name + ".", false, spoken);
                                     else
                                       poll(id, bot, **sent,
                                            model->services_.clock->now() + answerTimeout, spoken);
                                   });
}

void Conversation::poll(std::string exchangeId, BotChoice bot, std::string runId, Date deadline,
                        bool spoken) {
  if (model_.services_.clock->now() >= deadline) {
    finish(exchangeId, bot, bot.name + " is still working. The reply will be in Orvane.", false,
           spoken);
    return;
  }
  model_.services_.clock->after(
      pollInterval, [model = QPointer(&model_), this, exchangeId, bot, runId, deadline, spoken] {
        if (!model)
          return;
        model->services_.assistant->reply(
            bot.id, runId,
            [model, this, exchangeId, bot, runId, deadline,
             spoken](OrvaneResult<std::optional<std::string>> reply) {
              if (!model)
                return;
              LauncherModel::Batch batch(*model);
              if (reply && *reply)
                finish(exchangeId, bot, **reply, true, spoken);
              else if (!reply && reply.error().kind == OrvaneFailure::Kind::notLinked)
                // Signed out while waiting: no later poll can succeed, so say so now.
                finish(exchangeId, bot, signInText, false, spoken);
              else
                poll(exchangeId, bot, runId, deadline, spoken);
            });
      });
}

void Conversation::finish(const std::string& exchangeId, const BotChoice& bot, std::string text,
                          bool isReply, bool spoken) {
  // A conversation emptied meanwhile no longer holds the exchange: its answer is dropped, and
  // never lands in the new conversation.
  for (auto& exchange : exchanges_) {
    if (exchange.id == exchangeId)
      exchange.answer = text;
  }
  asking_ = false;
  lastAskedAt_ = model_.services_.clock->now();
  const std::string& setting = model_.services_.settings->current().spokenReplies;
  if (isReply && (setting == "always" || (setting != "off" && spoken)))
    speak(text, bot);
}

void Conversation::speak(const std::string& text, const BotChoice& bot) {
  const std::string shaped = SpokenText::from(text);
  if (shaped.empty())
    return;
  model_.services_.assistant->speech(
      shaped, bot.id, [model = QPointer(&model_), this, shaped](std::optional<std::string> audio) {
        if (!model)
          return;
        auto& speaker = *model->services_.speaker;
        if (audio && speaker.play(*audio, shaped))
          return;
        speaker.say(shaped);
      });
}

}  // namespace launcher
