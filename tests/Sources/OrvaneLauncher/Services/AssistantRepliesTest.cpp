/*
 * Checks how the assistant's JSON payloads become bots, agenda entries, run ids and reply texts.
 * Tables pair a literal payload with the expected value, and nullopt stands for having no payload
 * at all. The cases separate fields that are required, whose absence drops the item, from optional
 * ones, where a wrong type reads as absent. They also fix where one bad element spoils the whole
 * list.
 */
#include "Sources/OrvaneLauncher/Services/AssistantReplies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Sources/LauncherCore/AgendaLabel.h"

namespace {

using launcher::AgendaEntry;
using launcher::BotChoice;
using nlohmann::json;
namespace AssistantReplies = launcher::AssistantReplies;

// The text "null" gives an optional that holds a JSON null, which is a different input from
// nullopt. A malformed literal throws and so fails the test.
std::optional<json> payload(const char* text) {
  return json::parse(text);
}

TEST(AssistantReplies, Bots) {
  struct Case {
    const char* payload;
    std::vector<BotChoice> expected;
  };
  // An object without a text id and name is skipped on its own, but an element that is no object,
  // such as 5, empties the whole list. Repeated ids are kept, and the color 7 reads as no color.
  const std::vector<Case> cases = {
      {R"([{"id":"a","name":"Ada"}])", {{"a", "Ada", std::nullopt}}},
      {R"([{"id":"a","name":"Ada","color":"#ff8800"},{"id":"b"},{"id":"c","name":3},
           {"id":"a","name":"Ada","color":7}])",
       {{"a", "Ada", "#ff8800"}, {"a", "Ada", std::nullopt}}},
      {R"({"id":"a","name":"Ada"})", {}},
      {R"([{"id":"a","name":"Ada"},5])", {}},
      {"null", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(AssistantReplies::bots(payload(text)), expected) << text;
  }
  EXPECT_TRUE(AssistantReplies::bots(std::nullopt).empty());
}

TEST(AssistantReplies, AgendaEntries) {
  struct Case {
    const char* object;
    std::optional<AgendaEntry> expected;
  };
  // Built with the label parser so that the expected entry holds the same time value as the parsed
  // one.
  const auto at = launcher::AgendaLabel::parse("2026-03-02T15:05:00Z");
  // The first field is true only for the exact kind "event"; "Event" and a missing kind give
  // false. A time that does not parse, or is no text, leaves the entry in place without a time,
  // whereas title and source must both be texts.
  const std::vector<Case> cases = {
      {R"({"title":"Dentist","source":"calendar","kind":"event","at":"2026-03-02T15:05:00Z",
           "reason":"soon"})",
       AgendaEntry{true, "Dentist", at, "calendar", "soon"}},
      {R"({"title":"Pay rent","source":"reminders","kind":"Event","at":"tomorrow"})",
       AgendaEntry{false, "Pay rent", std::nullopt, "reminders", std::nullopt}},
      {R"({"title":"Pay rent","source":"reminders","reason":1,"at":5})",
       AgendaEntry{false, "Pay rent", std::nullopt, "reminders", std::nullopt}},
      {R"({"title":"No source"})", std::nullopt},
      {R"({"title":1,"source":"x"})", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(AssistantReplies::agendaEntry(json::parse(text)), expected) << text;
  }
}

TEST(AssistantReplies, Agenda) {
  const auto agenda = AssistantReplies::agenda(payload(
      R"({"urgent":[{"title":"A","source":"s","reason":"overdue"},{"title":"B"},
                    {"title":"C","source":"s"}]})"));
  EXPECT_FALSE(agenda.next);
  // "B" has no source and is dropped by itself, so "C" moves up to index 1.
  ASSERT_EQ(agenda.urgent.size(), 2u);
  EXPECT_EQ(agenda.urgent[0].reason, "overdue");
  EXPECT_EQ(agenda.urgent[1].title, "C");

  // The unusable urgent list [1] comes out empty without taking the next entry with it.
  const auto withNext =
      AssistantReplies::agenda(payload(R"({"next":{"title":"N","source":"s"},"urgent":[1]})"));
  ASSERT_TRUE(withNext.next);
  EXPECT_EQ(withNext.next->title, "N");
  EXPECT_TRUE(withNext.urgent.empty());
  EXPECT_EQ(AssistantReplies::agenda(payload("[]")), launcher::Agenda{});
}

TEST(AssistantReplies, RunId) {
  EXPECT_EQ(AssistantReplies::runId(payload(R"({"runId":"r1"})")), "r1");
  // A number is not turned into text, so the id 1 counts as missing.
  EXPECT_EQ(AssistantReplies::runId(payload(R"({"runId":1})")), std::nullopt);
  EXPECT_EQ(AssistantReplies::runId(std::nullopt), std::nullopt);
}

TEST(AssistantReplies, ReplyText) {
  struct Case {
    const char* payload;
    std::optional<std::string> expected;
  };
  // Texts are joined by a blank line and keep their own spaces. An image block and a text block
  // without text are passed over, but in the last case the block 4, which is no object, discards
  // the reply even though "A" stands beside it.
  const std::vector<Case> cases = {
      // Still working, even with text present.
      {R"({"run":{"id":"r1","status":"running"},"messages":[
           {"role":"bot","runId":"r1","blocks":[{"kind":"text","text":"early"}]}]})",
       std::nullopt},
      {R"({"run":{"id":"r1","status":"queued"}})", std::nullopt},
      // Finished but nothing for this run.
      {R"({"run":{"id":"r1","status":"done"},"messages":[
           {"role":"bot","runId":"r0","blocks":[{"kind":"text","text":"old"}]}]})",
       std::nullopt},
      // Every text block of the run's bot messages, in order; other runs and roles ignored.
      {R"({"run":{"id":"r1","status":"done"},"messages":[
           {"role":"bot","runId":"r1","blocks":[{"kind":"text","text":"First"}]},
           {"role":"user","runId":"r1","blocks":[{"kind":"text","text":"question"}]},
           {"role":"bot","runId":"r0","blocks":[{"kind":"text","text":"old"}]},
           {"role":"bot","runId":"r1","blocks":[{"kind":"image","text":"x"},
                                                {"kind":"text","text":"Second"},
                                                {"kind":"text"}]}]})",
       "First\n\nSecond"},
      // A running status of another run does not hold the reply back.
      {R"({"run":{"id":"r9","status":"running"},"messages":[
           {"role":"bot","runId":"r1","blocks":[{"kind":"text","text":" kept "}]}]})",
       " kept "},
      {R"({"messages":[{"role":"bot","runId":"r1","blocks":[{"kind":"text","text":"A"}, 4]}]})",
       std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // The run asked for is r1 in every case, so only the payload decides the outcome.
    EXPECT_EQ(AssistantReplies::replyText(payload(text), "r1"), expected) << text;
  }
}

}  // namespace
