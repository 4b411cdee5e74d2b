/*
 * Feeds synthesised speech to a Recogniser and checks the text and failures it reports.
 * recognise() takes one utterance through begin, feed and end, while the callbacks that Listener
 * installs file each report under its utterance id. Those reports arrive while the Qt event loop
 * turns, so the tests wait with qWaitFor instead of reading straight after end().
 */
#include "Sources/OrvaneLauncher/Voice/Recogniser.h"

#include <gtest/gtest.h>

#include <QTest>
#include <map>

#include "tests/Sources/OrvaneLauncher/Voice/SpokenAudio.h"
#include "tests/support/TemporaryFolder.h"

namespace launcher {
namespace {

using voicetest::SampleInput;
using voicetest::spokenSamples;

// Decoding with the full language model runs at about real time on a busy two-core machine.
constexpr int resultTimeoutMs = 60000;

// What one utterance has reported so far. An unset optional means that no such report came, which
// is not the same as a final result with empty text.
struct Heard {
  std::vector<std::string> partials;
  std::optional<std::string> final;
  std::optional<std::string> failure;
};

// Collects what a recogniser reports, per utterance.
struct Listener {
  std::map<int, Heard> heard;

  explicit Listener(Recogniser& recogniser) {
    recogniser.onResult = [this](int id, const std::string& text, bool final) {
      // Checked before storing, so a second final result fails here as well as a late partial one.
      EXPECT_FALSE(heard[id].final) << "a result of utterance " << id << " after its final one";
      if (final)
        heard[id].final = text;
      else
        heard[id].partials.push_back(text);
    };
    recogniser.onFailure = [this](int id, const std::string& message) {
      heard[id].failure = message;
    };
  }
};

// Plays `samples` into utterance `id` from a file-fed audio input, ends it and waits for the
// final result.
std::string recognise(Recogniser& recogniser, Listener& listener, int id,
                      std::vector<std::int16_t> samples) {
  // EXPECT rather than ASSERT here, because ASSERT returns without a value and this function must
  // return a string.
  EXPECT_EQ(recogniser.begin(id), std::nullopt);
  SampleInput input(std::move(samples));
  input.start([&](std::span<const std::int16_t> block) { recogniser.feed(id, block); });
  // The input hands on blocks only while the event loop turns; ending the utterance before all are
  // played would cut off its last words.
  EXPECT_TRUE(QTest::qWaitFor([&] { return input.played(); }, resultTimeoutMs));
  recogniser.end(id);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return listener.heard[id].final.has_value(); }, resultTimeoutMs))
      << "no final result";
  return listener.heard[id].final.value_or("(none)");
}

TEST(RecogniserTest, AGrammarGivesBackExactlyThePhrasesSpoken) {
  Recogniser recogniser({}, RecogniserSearch::jsgf(R"(#JSGF V1.0;
grammar requests;
public <request> = open the calendar | what time is it | play some music
                 | turn off the lights | call my mother;
)"));
  Listener listener(recogniser);
  int id = 0;
  // A fresh id for each phrase, since Listener fails on a result for an id that already has its
  // final one.
  for (const char* phrase :
       {"what time is it", "open the calendar", "turn off the lights", "call my mother"})
    EXPECT_EQ(recognise(recogniser, listener, ++id, spokenSamples(phrase)), phrase);
}

TEST(RecogniserTest, TheFullLanguageModelHearsHelloWorldWithPartialResultsFirst) {
  Recogniser recogniser;
  Listener listener(recogniser);
  EXPECT_EQ(recognise(recogniser, listener, 1, spokenSamples("hello world")), "hello world");
  const auto& partials = listener.heard[1].partials;
  EXPECT_FALSE(partials.empty());
  EXPECT_TRUE(std::any_of(partials.begin(), partials.end(), [](const std::string& text) {
    return !text.empty();
  })) << "every partial result was empty";
}

TEST(RecogniserTest, ACancelledUtteranceReportsNothingAndTheNextOneIsHeardAlone) {
  Recogniser recogniser(
      {}, RecogniserSearch::jsgf("#JSGF V1.0; grammar g; public <g> = play some music | call my "
                                 "mother;"));
  Listener listener(recogniser);
  ASSERT_EQ(recogniser.begin(1), std::nullopt);
  const auto music = spokenSamples("play some music");
  recogniser.feed(1, music);
  recogniser.cancel(1);
  // An end after the cancel must not bring a final result either.
  recogniser.end(1);
  // Waiting for the second utterance also gives a stray result of the first time to arrive before
  // the check below.
  EXPECT_EQ(recognise(recogniser, listener, 2, spokenSamples("call my mother")), "call my mother");
  EXPECT_FALSE(listener.heard[1].final.has_value());
}

TEST(RecogniserTest, AMissingModelIsToldAtOnceAndABrokenOneWhenItLoads) {
  testsupport::TemporaryFolder folder;
  Recogniser missing({folder / "en-us", folder / "cmudict.dict"});
  const auto error = missing.begin(1);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find((folder / "en-us").string()), std::string::npos) << *error;

  // An acoustic model folder and a dictionary that are there but hold nothing usable.
  std::filesystem::create_directory(folder / "empty-model");
  testsupport::TemporaryFolder dictionaryFolder;
  std::filesystem::copy_file("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict",
                             dictionaryFolder / "words.dict");
  Recogniser broken({folder / "empty-model", dictionaryFolder / "words.dict"});
  Listener listener(broken);
  // Both paths exist, so begin() finds no error; the failure comes later through onFailure.
  ASSERT_EQ(broken.begin(1), std::nullopt);
  broken.end(1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return listener.heard[1].failure.has_value(); }, resultTimeoutMs));
  EXPECT_NE(listener.heard[1].failure->find("couldn't load"), std::string::npos);
  EXPECT_FALSE(listener.heard[1].final.has_value());
}

}  // namespace
}  // namespace launcher
