/*
 * Walks the model through a question to a bot, from the typed or spoken text to the answer, its
 * reading aloud and the end of the conversation. Calls to the assistant wait in queues until a
 * test answers them, and time passes only when the test advances the clock, so each stage can be
 * checked by itself. A send that returns a run id is polled every second until a reply, a sign-out
 * or the deadline ends it. One question is in flight at a time, so a test has to finish it before
 * the next can be sent.
 */
#include "tests/Sources/OrvaneLauncher/Model/ModelFixture.h"

namespace modeltest {
namespace {

using Sent = OrvaneResult<std::optional<std::string>>;

class ConversationTest : public ModelFixture {
 protected:
  // Types `question` and sends it to the default bot with Tab; the send waits for an answer.
  void typeAndAsk(const std::string& question) {
    model->setQuery(question);
    press(Qt::Key_Tab);
  }
  // A send can end in three ways: with a run id to poll, with an empty value when there is no run
  // to follow, or with a failure. Answering takes the call out of its queue, so sends holds only
  // the calls still open.
  void answerSend(Sent sent) { ScriptedAssistant::answer(assistant->sends, std::move(sent)); }
  // Lets a second pass and answers the poll it starts.
  void answerNextPoll(Sent reply) {
    clock->advance(1);
    // This keeps an empty queue from being answered. A failed ASSERT returns from this helper
    // only, and the calling test goes on.
    ASSERT_FALSE(assistant->replies.empty());
    ScriptedAssistant::answer(assistant->replies, std::move(reply));
  }
  // Escape until the search screen shows again (the first may only stop speech).
  void leaveAsk() {
    // The limit of two presses also ends the loop if the ask screen never goes away.
    for (int i = 0; i < 2 && model->screen() != Screen::search; ++i)
      press(Qt::Key_Escape);
  }
  // Needs at least one exchange, as back() on an empty list is undefined. The result is empty
  // while the newest question waits for its answer.
  std::optional<std::string> lastAnswer() const { return model->exchanges().back().answer; }
};

TEST_F(ConversationTest, WithoutBotsAskingShowsTheSignInNoticeAndStays) {
  showWith({});
  EXPECT_TRUE(press(Qt::Key_Tab));
  EXPECT_EQ(model->screen(), Screen::search);
  EXPECT_EQ(model->notice(), "Open Orvane and sign in once, then try again.");
  EXPECT_TRUE(assistant->sends.empty());
}

TEST_F(ConversationTest, AQuestionIsSentPolledEverySecondAndAnswered) {
  showWith({bot("h", "Helper"), bot("o", "orvane")});
  typeAndAsk("  What's next?\n");
  EXPECT_EQ(model->screen(), Screen::ask);
  // The default bot is found by its name without regard to case or position: here it is second in
  // the list and written in lower case.
  EXPECT_EQ(model->askBot(), bot("o", "orvane"));
  EXPECT_EQ(model->query(), "");
  ASSERT_EQ(assistant->sends.size(), 1u);
  EXPECT_EQ(assistant->sends[0].question, "What's next?");
  EXPECT_EQ(assistant->sends[0].botId, "o");
  EXPECT_TRUE(model->asking());
  ASSERT_EQ(model->exchanges().size(), 1u);
  EXPECT_EQ(model->exchanges()[0].question, "What's next?");

  answerSend(Sent(std::string("run-1")));
  // The first poll starts a full second after the run id arrived, so after half a second none may
  // be waiting.
  clock->advance(0.5);
  EXPECT_TRUE(assistant->replies.empty());
  clock->advance(0.5);
  ASSERT_EQ(assistant->replies.size(), 1u);
  EXPECT_EQ(assistant->replies[0].runId, "run-1");
  // An empty reply means that the run is not finished: the exchange stays open and another poll
  // follows a second later. The unreachable service below has the same effect.
  ScriptedAssistant::answer(assistant->replies, Sent(std::nullopt));
  answerNextPoll(tl::unexpected(OrvaneFailure::unreachable()));  // poll failures are not shown
  EXPECT_EQ(lastAnswer(), std::nullopt);
  answerNextPoll(Sent(std::string("Lunch at noon.")));
  EXPECT_EQ(lastAnswer(), "Lunch at noon.");
  EXPECT_FALSE(model->asking());
  // Nothing may stay on the clock once the answer is in, or a finished run would be polled again.
  EXPECT_EQ(clock->waitingTasks(), 0u);
}

TEST_F(ConversationTest, FailedSendsStandAsTheAnswer) {
  struct Case {
    Sent sent;
    std::string shown;
  };
  const Case cases[] = {
      {tl::unexpected(OrvaneFailure::notLinked()), "Open Orvane and sign in once, then try again."},
      {tl::unexpected(OrvaneFailure::unreachable()), "Orvane isn't running."},
      {tl::unexpected(OrvaneFailure::refused("Daily limit reached")), "Daily limit reached"},
      {Sent(std::nullopt), "Sent to Orvane."},
  };
  // Set to "always" so that the silence checked at the end comes from the kind of answer and not
  // from the setting.
  settings->current().spokenReplies = "always";
  for (const auto& c : cases) {
    showWith({bot("o", "Orvane")});
    typeAndAsk("hello");
    answerSend(c.sent);
    EXPECT_EQ(lastAnswer(), c.shown);
    EXPECT_FALSE(model->asking());
    // No time passes between the cases, so without this the next show would keep the ask screen
    // and the earlier exchange.
    leaveAsk();
  }
  EXPECT_TRUE(assistant->speeches.empty());  // none of these is read aloud
}

TEST_F(ConversationTest, SignedOutWhilePollingEndsAtOnce) {
  showWith({bot("o", "Orvane")});
  typeAndAsk("hello");
  answerSend(Sent(std::string("run")));
  answerNextPoll(Sent(std::nullopt));
  // Another poll can't help once the user is signed out, so unlike an unreachable service this
  // failure ends the question and is shown.
  answerNextPoll(tl::unexpected(OrvaneFailure::notLinked()));
  EXPECT_EQ(lastAnswer(), "Open Orvane and sign in once, then try again.");
  EXPECT_FALSE(model->asking());
  // Five seconds are enough for several more polls, had the polling gone on.
  clock->advance(5);
  EXPECT_TRUE(assistant->replies.empty());
}

TEST_F(ConversationTest, ARunStillQueuedAfterTwoMinutesEndsWithTheStillWorkingText) {
  settings->current().spokenReplies = "always";
  showWith({bot("o", "Orvane")});
  typeAndAsk("hello");
  answerSend(Sent(std::string("run")));
  int polls = 0;
  // Waits begin at 0, 1, 2 and so on up to 119 seconds, and each ends in one poll. At 120 seconds
  // the deadline stops the next wait, which makes 120 polls. The limit of 200 only keeps the test
  // from running forever if the model never gives up.
  while (model->asking() && polls < 200) {
    answerNextPoll(Sent(std::nullopt));
    ++polls;
  }
  EXPECT_EQ(polls, 120);  // the deadline is tested before each one-second wait
  EXPECT_EQ(lastAnswer(), "Orvane is still working. The reply will be in Orvane.");
  EXPECT_TRUE(assistant->speeches.empty());
}

TEST_F(ConversationTest, RepliesAreReadAloudAsTheSettingSays) {
  struct Case {
    const char* setting;
    bool spoken;
    bool readAloud;
  };
  // "always" and "off" ignore how the question was asked, while "voice" reads aloud only the reply
  // to a spoken one. An unknown value such as "other" acts like "voice".
  const Case cases[] = {
      {"always", true, true},  {"always", false, true}, {"voice", true, true},
      {"voice", false, false}, {"off", true, false},    {"off", false, false},
      {"other", true, true},   {"other", false, false},
  };
  for (const auto& c : cases) {
    settings->current().spokenReplies = c.setting;
    showWith({bot("o", "Orvane")});
    // The speech asked for in the round before was never answered, so it would still be in the
    // queue and be counted again.
    assistant->speeches.clear();
    // A spoken question enters through ask, a typed one through the field and Tab. From the send
    // on, both take the same path.
    if (c.spoken)
      model->ask("hello");
    else
      typeAndAsk("hello");
    answerSend(Sent(std::string("run")));
    answerNextPoll(Sent(std::string("**Done** see [the list](https://x.example)")));
    EXPECT_EQ(assistant->speeches.size(), c.readAloud ? 1u : 0u)
        << c.setting << (c.spoken ? " spoken" : " typed");
    if (c.readAloud) {
      // The Markdown is taken out before speaking: the bold marks go, and a link keeps its text
      // but loses its address.
      EXPECT_EQ(assistant->speeches[0].text, "Done see the list");
      EXPECT_EQ(assistant->speeches[0].botId, "o");
    }
    leaveAsk();
  }
}

TEST_F(ConversationTest, SpeechPlaysTheServersAudioOrFallsBackToTheVoice) {
  struct Case {
    std::optional<std::string> audio;
    bool playable;
    size_t said;
  };
  // Audio that plays leaves the voice unused. Audio that can't be played and audio that never came
  // each make the voice say the reply once. The last case has playable set, so there the missing
  // audio alone causes the fallback.
  const Case cases[] = {
      {std::string("RIFF"), true, 0}, {std::string("junk"), false, 1}, {std::nullopt, true, 1}};
  settings->current().spokenReplies = "always";
  for (const auto& c : cases) {
    speaker->said.clear();
    speaker->playable = c.playable;
    showWith({bot("o", "Orvane")});
    typeAndAsk("hello");
    answerSend(Sent(std::string("run")));
    answerNextPoll(Sent(std::string("Hi there.")));
    ScriptedAssistant::answer(assistant->speeches, c.audio);
    EXPECT_EQ(speaker->said.size(), c.said);
    if (c.said) {
      EXPECT_EQ(speaker->said[0], "Hi there.");
    }
    // Speech is on in all three cases, whichever way it is made. The first Escape therefore only
    // stops it, and leaveAsk presses again to leave the screen.
    EXPECT_TRUE(model->speaking());
    press(Qt::Key_Escape);
    EXPECT_FALSE(model->speaking());
    EXPECT_EQ(model->screen(), Screen::ask);
    leaveAsk();
  }
}

TEST_F(ConversationTest, ShowingKeepsARecentConversationForUnder300Seconds) {
  // The two sides of the limit: after 299 seconds the ask screen and its exchange are kept, after
  // exactly 300 the panel starts on an empty search screen.
  for (double wait : {299.0, 300.0}) {
    showWith({bot("o", "Orvane")});
    typeAndAsk("hello");
    answerSend(Sent(std::nullopt));  // the answer time counts as the last question's time
    clock->advance(wait);
    // The draft must be gone after the show in both rounds, and the focus token one higher, even
    // where the conversation itself is kept.
    model->setQuery("draft");
    const int focus = model->focusToken();
    showWith({bot("o", "Orvane")});
    const bool kept = wait < 300;
    EXPECT_EQ(model->screen(), kept ? Screen::ask : Screen::search) << wait;
    EXPECT_EQ(model->exchanges().size(), kept ? 1u : 0u) << wait;
    EXPECT_EQ(model->query(), "");
    EXPECT_EQ(model->focusToken(), focus + 1);
    EXPECT_EQ(model->askBot().has_value(), true);
    press(Qt::Key_Escape);  // leave the ask screen for the next round
  }
}

TEST_F(ConversationTest, TheAgendaIsAskedForOnceAMinuteAndAgainAfterAFailure) {
  model->willShow();
  ASSERT_EQ(assistant->agendaCalls.size(), 1u);
  ScriptedAssistant::answer(assistant->agendaCalls,
                            OrvaneResult<Agenda>(tl::unexpected(OrvaneFailure::unreachable())));
  // A failed agenda call doesn't count towards the minute, so a show ten seconds later asks again.
  // After the success, a show at exactly 60 seconds is still too early and one at 61 asks.
  clock->advance(10);
  model->willShow();
  ASSERT_EQ(assistant->agendaCalls.size(), 1u);
  ScriptedAssistant::answer(assistant->agendaCalls, OrvaneResult<Agenda>(Agenda{}));
  clock->advance(60);
  model->willShow();
  EXPECT_TRUE(assistant->agendaCalls.empty());
  clock->advance(1);
  model->willShow();
  EXPECT_EQ(assistant->agendaCalls.size(), 1u);
  EXPECT_EQ(assistant->botCalls.size(), 4u);  // the bots at every show
}

TEST_F(ConversationTest, ArithmeticOpensTheAskScreenWithoutSending) {
  showWith({bot("o", "Orvane")});
  typeAndAsk("2*21");
  EXPECT_EQ(model->screen(), Screen::ask);
  EXPECT_EQ(model->query(), "");
  EXPECT_TRUE(model->exchanges().empty());
  EXPECT_TRUE(assistant->sends.empty());
}

TEST_F(ConversationTest, AQuestionWhileAnotherIsInFlightWaitsInTheField) {
  showWith({bot("o", "Orvane")});
  typeAndAsk("first");
  model->setQuery("second");
  // Return sends the field's text only when nothing is in flight. Until then the text has to stay,
  // because clearing it would lose what the user typed.
  press(Qt::Key_Return);
  EXPECT_EQ(model->query(), "second");
  EXPECT_EQ(assistant->sends.size(), 1u);

  model->setQuery("");
  model->ask("spoken one");  // a spoken question is not dropped either
  EXPECT_EQ(model->query(), "spoken one");
  EXPECT_EQ(model->exchanges().size(), 1u);

  answerSend(Sent(std::nullopt));
  press(Qt::Key_Return);
  // Still one send and not two: answering the first took it out of the queue, so index 0 is now
  // the question that had waited in the field.
  ASSERT_EQ(assistant->sends.size(), 1u);
  EXPECT_EQ(assistant->sends[0].question, "spoken one");
  EXPECT_EQ(model->exchanges().size(), 2u);
}

TEST_F(ConversationTest, ASpokenQuestionJoinsTheConversationOrOpensOne) {
  showWith({bot("h", "Helper"), bot("o", "Orvane")});
  model->ask("first");
  EXPECT_EQ(model->screen(), Screen::ask);
  EXPECT_EQ(model->askBot(), bot("o", "Orvane"));
  answerSend(Sent(std::nullopt));
  // With the ask screen open and nothing in flight, the second question is added to the same
  // exchanges instead of starting over.
  model->ask("second");
  EXPECT_EQ(model->exchanges().size(), 2u);
  EXPECT_EQ(assistant->sends.back().question, "second");
}

TEST_F(ConversationTest, LeavingTheAskScreenLetsTheQuestionFinishAndBeReadAloud) {
  // Escape back to the search screen; and the panel hidden (it lost the focus) and shown again
  // within 300 seconds, which keeps the conversation.
  const struct {
    std::function<void()> leave;
    Screen screen;
  } leaves[] = {
      {[&] { press(Qt::Key_Escape); }, Screen::search},
      {[&] {
         clock->advance(10);
         showWith({bot("o", "Orvane")});
       },
       Screen::ask},
  };
  for (size_t i = 0; i < std::size(leaves); ++i) {
    showWith({bot("o", "Orvane")});
    // Removes the speech request of the round before, which nobody answered, so that exactly one
    // can be expected below.
    assistant->speeches.clear();
    model->ask("what is the weather tomorrow");
    answerSend(Sent(std::string("run")));
    leaves[i].leave();
    EXPECT_EQ(model->screen(), leaves[i].screen) << i;
    // Leaving must not cancel the run: the polls that follow still belong to this question and
    // fill in its exchange.
    EXPECT_TRUE(model->asking()) << i;
    answerNextPoll(Sent(std::nullopt));
    answerNextPoll(Sent(std::string("Sunny.")));
    EXPECT_FALSE(model->asking()) << i;
    ASSERT_EQ(model->exchanges().size(), 1u) << i;
    EXPECT_EQ(lastAnswer(), "Sunny.") << i;
    // Spoken, under the default setting, although nobody may look at the ask screen.
    ASSERT_EQ(assistant->speeches.size(), 1u) << i;
    EXPECT_EQ(assistant->speeches[0].text, "Sunny.") << i;
    leaveAsk();
  }
}

TEST_F(ConversationTest, TheAnswerOfAnEmptiedConversationIsDroppedAndTheNextQuestionWaitsForIt) {
  // Emptied by a fresh show 300 seconds on, and by asking another bot.
  const std::vector<std::function<void()>> resets = {
      [&] {
        // At 300 seconds the show no longer keeps the conversation. Tab then opens the ask screen
        // again, now without exchanges.
        clock->advance(300);
        showWith({bot("h", "Helper"), bot("o", "Orvane")});
        press(Qt::Key_Tab);
      },
      [&] {
        press(Qt::Key_Escape);
        model->setQuery("ask helper");
        model->activate();
        ASSERT_EQ(model->askBot(), bot("h", "Helper"));
      },
  };
  for (size_t i = 0; i < resets.size(); ++i) {
    showWith({bot("h", "Helper"), bot("o", "Orvane")});
    typeAndAsk("old question");
    answerSend(Sent(std::string("old-run")));
    resets[i]();
    EXPECT_EQ(model->screen(), Screen::ask) << i;
    EXPECT_TRUE(model->exchanges().empty()) << i;
    // The exchange is gone but its run is not, and it is the run that holds back the next
    // question.
    EXPECT_TRUE(model->asking()) << i;

    model->setQuery("new question");
    press(Qt::Key_Return);  // one question at a time: it waits in the field
    EXPECT_EQ(model->query(), "new question") << i;
    EXPECT_TRUE(assistant->sends.empty()) << i;

    clock->advance(300);  // polls made meanwhile wait unanswered; one of them answers
    // Keeps only the newest poll, so that one answer ends the run and no old poll is left for the
    // next round.
    while (assistant->replies.size() > 1)
      assistant->replies.pop_front();
    ScriptedAssistant::answer(assistant->replies, Sent(std::string("old answer")));
    EXPECT_FALSE(model->asking()) << i;
    // The late answer frees the model for the next question but must not show up, since the
    // exchange it belongs to no longer exists.
    EXPECT_TRUE(model->exchanges().empty()) << i;

    press(Qt::Key_Return);
    ASSERT_EQ(assistant->sends.size(), 1u) << i;
    answerSend(Sent(std::nullopt));
    ASSERT_EQ(model->exchanges().size(), 1u) << i;
    EXPECT_EQ(model->exchanges()[0].question, "new question") << i;
    // The bot differs by round: the fresh show goes back to the default, giving "Sent to Orvane.",
    // and the second reset has chosen Helper.
    EXPECT_EQ(lastAnswer(), "Sent to " + model->askBot()->name + ".") << i;
    leaveAsk();
  }
}

TEST_F(ConversationTest, AQuestionBeforeAnyBotIsKnownWaitsForTheLoadAtMostThreeSeconds) {
  using Bots = OrvaneResult<std::vector<BotChoice>>;
  struct Case {
    const char* name;
    std::function<void()> whileWaiting;
    bool opens;
  };
  // In this order: only the last case leaves a bot known.
  const Case cases[] = {
      {"signed out",
       [&] {
         // A failed load ends the wait at once, without any time passing on the clock.
         ScriptedAssistant::answer(assistant->botCalls,
                                   Bots(tl::unexpected(OrvaneFailure::notLinked())));
       },
       false},
      {"no answer within 3 s",
       [&] {
         // The wait runs out at exactly 3 seconds. The empty answer after it takes the call out of
         // the queue and still leaves no bot known for the next case.
         clock->advance(3);
         ScriptedAssistant::answer(assistant->botCalls, Bots(std::vector<BotChoice>{}));
       },
       false},
      {"bots within 3 s",
       [&] {
         // At 2.9 seconds the wait is still on, so the question that was held goes to the bot that
         // has just become known.
         clock->advance(2.9);
         ScriptedAssistant::answer(assistant->botCalls, Bots(std::vector{bot("o", "Orvane")}));
       },
       true},
  };
  for (const auto& c : cases) {
    // Asks for the bots but leaves the call open, so the question below comes before any bot is
    // known.
    model->willShow();
    assistant->agendaCalls.clear();
    model->ask("what is the weather tomorrow");
    // While the question waits, the user sees neither the ask screen nor a notice; what happens to
    // the load decides which of the two comes.
    EXPECT_EQ(model->screen(), Screen::search) << c.name;
    EXPECT_EQ(model->notice(), std::nullopt) << c.name;
    c.whileWaiting();
    EXPECT_EQ(model->screen(), c.opens ? Screen::ask : Screen::search) << c.name;
    EXPECT_EQ(model->notice().has_value(), !c.opens) << c.name;
    ASSERT_EQ(assistant->sends.size(), c.opens ? 1u : 0u) << c.name;
    if (c.opens) {
      EXPECT_EQ(assistant->sends[0].question, "what is the weather tomorrow");
    }
    clock->advance(5);  // a bounding timer left behind changes nothing
    EXPECT_EQ(model->screen(), c.opens ? Screen::ask : Screen::search) << c.name;
  }
}

}  // namespace
}  // namespace modeltest
