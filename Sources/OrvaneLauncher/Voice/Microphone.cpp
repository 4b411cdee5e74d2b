#include "Sources/OrvaneLauncher/Voice/Microphone.h"

#include <cstring>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>

namespace launcher {

struct Microphone::Stream {
  explicit Stream(pa_simple* stream) : stream(stream) {}
  ~Stream() { pa_simple_free(stream); }
  pa_simple* stream;
};

Microphone::Microphone() = default;

Microphone::~Microphone() {
  stop();
}

std::optional<std::string> Microphone::start(BlockHandler onBlock) {
  stop();
  const pa_sample_spec spec = {PA_SAMPLE_S16NE, 16000, 1};
  pa_buffer_attr buffer;
  std::memset(&buffer, 0xff, sizeof buffer);  // the server's defaults, but for the fragment size
  // One block per read, so that partial transcripts keep pace with the speaker.
  buffer.fragsize = blockFrames * sizeof(std::int16_t);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Orvane Launcher", PA_STREAM_RECORD, nullptr,
                                    "push-to-talk", &spec, nullptr, &buffer, &error);
  if (stream == nullptr) {
    return std::string("no audio input device: the sound server couldn't be reached (") +
           pa_strerror(error) + ")";
  }
  stream_ = std::make_unique<Stream>(stream);
  receiver_ = std::make_unique<QObject>();
  onBlock_ = std::move(onBlock);
  stopping_ = false;
  thread_ = std::thread([this, receiver = receiver_.get(), stream] {
    std::vector<std::int16_t> block(blockFrames);
    int error = 0;
    while (!stopping_ &&
           pa_simple_read(stream, block.data(), block.size() * sizeof(std::int16_t), &error) >= 0) {
      QMetaObject::invokeMethod(
          receiver,
          [this, block] {
            if (onBlock_)
              onBlock_(block);
          },
          Qt::QueuedConnection);
    }
  });
  return std::nullopt;
}

void Microphone::stop() {
  if (!stream_)
    return;
  stopping_ = true;
  thread_.join();  // the read in progress returns within one block
  stream_.reset();
  receiver_.reset();
  onBlock_ = nullptr;
}

}  // namespace launcher
