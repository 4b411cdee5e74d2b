#include "Sources/OrvaneLauncher/Services/SoundPlayback.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

namespace launcher {

namespace {

// Frames decoded and written at a time, and how much the server may hold ahead of what it plays:
// small enough that stopping is heard at once, large enough that a busy machine does not stutter.
constexpr sf_count_t framesPerWrite = 1024;
constexpr auto bufferedAhead = std::chrono::milliseconds(250);
// While the server still has more than this to play, the thread checks for a stop between naps;
// the last stretch it waits out with the server's own drain, which returns after the last sample.
constexpr auto drainWithin = std::chrono::milliseconds(40);

struct Memory {
  std::string bytes;
  sf_count_t position = 0;
};

sf_count_t memoryLength(void* data) {
  return static_cast<sf_count_t>(static_cast<Memory*>(data)->bytes.size());
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* data) {
  auto& memory = *static_cast<Memory*>(data);
  const auto size = static_cast<sf_count_t>(memory.bytes.size());
  sf_count_t target = offset;
  if (whence == SEEK_CUR) {
    target += memory.position;
  } else if (whence == SEEK_END) {
    target += size;
  }
  memory.position = std::clamp<sf_count_t>(target, 0, size);
  return memory.position;
}

sf_count_t memoryRead(void* buffer, sf_count_t count, void* data) {
  auto& memory = *static_cast<Memory*>(data);
  const auto size = static_cast<sf_count_t>(memory.bytes.size());
  const sf_count_t taken = std::min(count, size - memory.position);
  std::memcpy(buffer, memory.bytes.data() + memory.position, static_cast<std::size_t>(taken));
  memory.position += taken;
  return taken;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*) {
  return 0;  // read only
}

sf_count_t memoryTell(void* data) {
  return static_cast<Memory*>(data)->position;
}

SF_VIRTUAL_IO memoryIo = {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};

struct SimpleFree {
  void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};

}  // namespace

struct SoundPlayback::Decoder {
  Memory memory;
  SF_INFO info{};
  SNDFILE* file = nullptr;

  ~Decoder() {
    if (file != nullptr) {
      sf_close(file);
    }
  }
};

std::unique_ptr<SoundPlayback> SoundPlayback::open(std::string bytes) {
  auto decoder = std::make_unique<Decoder>();
  decoder->memory.bytes = std::move(bytes);
  decoder->file = sf_open_virtual(&memoryIo, SFM_READ, &decoder->info, &decoder->memory);
  if (decoder->file == nullptr || decoder->info.channels < 1 ||
      decoder->info.channels > static_cast<int>(PA_CHANNELS_MAX) || decoder->info.samplerate < 1) {
    return nullptr;
  }
  return std::unique_ptr<SoundPlayback>(new SoundPlayback(std::move(decoder)));
}

SoundPlayback::SoundPlayback(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

SoundPlayback::~SoundPlayback() {
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

void SoundPlayback::start() {
  thread_ = std::thread([this] { run(); });
}

void SoundPlayback::run() {
  const auto ended = [this](bool played, std::string error) {
    QMetaObject::invokeMethod(
        this, [this, played, error] { onEnded(played, error); }, Qt::QueuedConnection);
  };
  const int channels = decoder_->info.channels;
  const pa_sample_spec spec = {PA_SAMPLE_S16NE,
                               static_cast<std::uint32_t>(decoder_->info.samplerate),
                               static_cast<std::uint8_t>(channels)};
  pa_buffer_attr buffer;
  std::memset(&buffer, 0xff, sizeof buffer);  // the server's defaults, but for the target length
  buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(
      std::chrono::duration_cast<std::chrono::microseconds>(bufferedAhead).count(), &spec));
  int error = 0;
  std::unique_ptr<pa_simple, SimpleFree> stream(pa_simple_new(nullptr, "Orvane Launcher",
                                                              PA_STREAM_PLAYBACK, nullptr, "reply",
                                                              &spec, nullptr, &buffer, &error));
  if (!stream) {
    ended(false, std::string("the sound server couldn't be reached: ") + pa_strerror(error));
    return;
  }
  std::vector<short> samples(static_cast<std::size_t>(framesPerWrite * channels));
  while (!stopping_) {
    const sf_count_t frames = sf_readf_short(decoder_->file, samples.data(), framesPerWrite);
    if (frames <= 0) {
      break;
    }
    if (pa_simple_write(stream.get(), samples.data(),
                        static_cast<std::size_t>(frames * channels) * sizeof(short), &error) < 0) {
      ended(true, pa_strerror(error));
      return;
    }
  }
  while (!stopping_) {
    const pa_usec_t left = pa_simple_get_latency(stream.get(), &error);
    const auto wait = std::chrono::microseconds(left) - drainWithin;
    if (left == static_cast<pa_usec_t>(-1) || wait <= std::chrono::microseconds(0)) {
      break;
    }
    std::this_thread::sleep_for(std::min<std::chrono::microseconds>(wait, drainWithin));
  }
  if (stopping_) {
    return;  // freeing the stream silences it; nobody waits for the end
  }
  pa_simple_drain(stream.get(), &error);
  ended(true, {});
}

}  // namespace launcher
