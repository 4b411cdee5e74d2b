#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <QObject>

namespace launcher {

// The acoustic model and pronunciation dictionary of the recogniser, by default Debian's
// pocketsphinx-en-us.
struct RecogniserModel {
  std::filesystem::path acousticModel = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::filesystem::path dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
};

// What the recogniser listens for: any English through a language model, or only the
// sentences of a grammar.
struct RecogniserSearch {
  enum class Kind { languageModel, grammar };
  Kind kind = Kind::languageModel;
  std::filesystem::path languageModelFile = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
  std::string grammar;  // JSGF text, for Kind::grammar

  static RecogniserSearch fullLanguageModel() { return {}; }
  static RecogniserSearch jsgf(std::string text) { return {Kind::grammar, {}, std::move(text)}; }
};

// Offline speech recognition of 16 kHz mono 16-bit audio with pocketsphinx. One decoder, loaded
// on the first utterance, decodes on a worker thread while the audio arrives, one utterance
// after another, so a new utterance never runs beside the end of the last one. Results come on
// the thread that owns the object (the main thread): lower-case words without punctuation.
// Call everything on that thread.
class Recogniser final : public QObject {
 public:
  explicit Recogniser(RecogniserModel model = {},
                      RecogniserSearch search = RecogniserSearch::fullLanguageModel());
  ~Recogniser() override;

  // Starts utterance `id`. Answers an error's description when the model's files are missing.
  std::optional<std::string> begin(int id);
  void feed(int id, std::span<const std::int16_t> samples);
  // The audio of `id` has ended: its final result follows.
  void end(int id);
  // Drops `id`: no result follows.
  void cancel(int id);

  // A transcript of `id`: partial ones while the audio arrives (each differs from the last),
  // then exactly one final one after end(), possibly empty.
  std::function<void(int id, const std::string& text, bool final)> onResult =
      [](int, const std::string&, bool) {};
  // `id` could not be decoded (the model would not load); no result of `id` follows.
  std::function<void(int id, const std::string& message)> onFailure = [](int, const std::string&) {
  };

 private:
  struct Worker;
  RecogniserModel model_;
  RecogniserSearch search_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace launcher
