#include "Sources/OrvaneLauncher/Voice/Recogniser.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pocketsphinx.h>

namespace launcher {

namespace {

struct Command {
  enum class Kind { begin, audio, end, cancel };
  Kind kind;
  int id;
  std::vector<std::int16_t> samples;
};

struct DecoderFree {
  void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderFree>;

// Loads the decoder with its search; answers nothing and the reason when it cannot.
Decoder loadDecoder(const RecogniserModel& model, const RecogniserSearch& search,
                    std::string& error) {
  // The decoder keeps the configuration; pocketsphinx's own chatter goes nowhere. Scoring the 16
  // best Gaussians of each mixture instead of the default 4 took the word error rate of spoken
  // test phrases from 72 % to 65 % with Debian's US English model; the other settings (noise and
  // silence removal, cepstral mean, language weight, beams) did no better.
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-dict",
                  model.dictionary.c_str(), "-topn", "16", "-logfn", "/dev/null", nullptr);
  Decoder decoder(config ? ps_init(config) : nullptr);
  if (!decoder) {
    error = "the speech model in " + model.acousticModel.string() + " couldn't load";
    return nullptr;
  }
  const char* name = "listen";
  const bool set = search.kind == RecogniserSearch::Kind::grammar
                       ? ps_set_jsgf_string(decoder.get(), name, search.grammar.c_str()) == 0
                       : ps_set_lm_file(decoder.get(), name, search.languageModelFile.c_str()) == 0;
  if (!set || ps_set_search(decoder.get(), name) != 0) {
    error = search.kind == RecogniserSearch::Kind::grammar
                ? std::string("the speech grammar couldn't load")
                : "the language model " + search.languageModelFile.string() + " couldn't load";
    return nullptr;
  }
  return decoder;
}

std::string hypothesis(ps_decoder_t* decoder) {
  const char* text = ps_get_hyp(decoder, nullptr);
  return text ? text : "";
}

}  // namespace

struct Recogniser::Worker {
  explicit Worker(Recogniser* owner) : owner(owner) {}

  Recogniser* owner;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Command> queue;
  bool stopping = false;
  std::thread thread;

  void push(Command command) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(command));
    }
    wake.notify_one();
  }

  void run(RecogniserModel model, RecogniserSearch search) {
    Decoder decoder;
    int current = 0;  // the utterance being decoded; 0 when none
    std::string last;
    for (;;) {
      Command command;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping)
          return;
        command = std::move(queue.front());
        queue.pop_front();
      }
      switch (command.kind) {
        case Command::Kind::begin: {
          std::string error;
          if (!decoder)
            decoder = loadDecoder(model, search, error);
          if (!decoder) {
            post([id = command.id, error](Recogniser& r) { r.onFailure(id, error); });
            break;
          }
          if (current != 0)
            ps_end_utt(decoder.get());
          current = ps_start_utt(decoder.get()) == 0 ? command.id : 0;
          last.clear();
          // Every utterance ends in a final result or a failure, or its listen would wait for
          // ever.
          if (current == 0)
            post([id = command.id](Recogniser& r) {
              r.onFailure(id, "the recogniser couldn't start an utterance");
            });
          break;
        }
        case Command::Kind::audio: {
          if (command.id != current)
            break;
          ps_process_raw(decoder.get(), command.samples.data(), command.samples.size(), FALSE,
                         FALSE);
          std::string text = hypothesis(decoder.get());
          if (text == last)
            break;
          last = text;
          post([id = current, text](Recogniser& r) { r.onResult(id, text, false); });
          break;
        }
        case Command::Kind::end:
        case Command::Kind::cancel: {
          if (command.id != current)
            break;
          ps_end_utt(decoder.get());
          current = 0;
          if (command.kind == Command::Kind::cancel)
            break;
          post([id = command.id, text = hypothesis(decoder.get())](Recogniser& r) {
            r.onResult(id, text, true);
          });
          break;
        }
      }
    }
  }

  template <typename Call>
  void post(Call call) {
    QMetaObject::invokeMethod(
        owner, [owner = owner, call = std::move(call)] { call(*owner); }, Qt::QueuedConnection);
  }
};

Recogniser::Recogniser(RecogniserModel model, RecogniserSearch search)
    : model_(std::move(model)),
      search_(std::move(search)),
      worker_(std::make_unique<Worker>(this)) {
  worker_->thread = std::thread([this] { worker_->run(model_, search_); });
}

Recogniser::~Recogniser() {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
  }
  worker_->wake.notify_one();
  worker_->thread.join();
}

std::optional<std::string> Recogniser::begin(int id) {
  // Checked here, so that a model that is not installed is told at once rather than after the
  // first words.
  std::vector<std::filesystem::path> files = {model_.acousticModel, model_.dictionary};
  if (search_.kind == RecogniserSearch::Kind::languageModel)
    files.push_back(search_.languageModelFile);
  for (const auto& path : files) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      return "the speech model " + path.string() + " is missing";
  }
  worker_->push({Command::Kind::begin, id, {}});
  return std::nullopt;
}

void Recogniser::feed(int id, std::span<const std::int16_t> samples) {
  worker_->push({Command::Kind::audio, id, {samples.begin(), samples.end()}});
}

void Recogniser::end(int id) {
  worker_->push({Command::Kind::end, id, {}});
}

void Recogniser::cancel(int id) {
  {
    // Audio of a dropped utterance need not be decoded.
    std::lock_guard lock(worker_->mutex);
    std::erase_if(worker_->queue,
                  [id](const Command& c) { return c.id == id && c.kind == Command::Kind::audio; });
  }
  worker_->push({Command::Kind::cancel, id, {}});
}

}  // namespace launcher
