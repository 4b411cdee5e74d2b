/*
 * Turns text into 16-bit samples and plays them to a test as if they came from an audio input.
 * spokenSamples() has speak() write a temporary WAV file with espeak-ng and sox, then picks the
 * samples out of its data chunk. SampleInput hands them on block by block from a timer, so it
 * needs a running Qt event loop.
 */
#include "tests/Sources/OrvaneLauncher/Voice/SpokenAudio.h"

#include <QTimer>
#include <cstring>
#include <stdexcept>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/RunProgram.h"

namespace voicetest {

namespace {

void run(const std::vector<std::string>& argv) {
  if (testsupport::runProgram(argv).status != 0)
    throw std::runtime_error(argv.front() + " failed");
}

// The samples of a WAV file's data chunk.
std::vector<std::int16_t> wavSamples(const std::string& wav) {
  std::size_t at = 12;  // after "RIFF", the size and "WAVE"
  while (at + 8 <= wav.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) {
      // The header's size is capped to the bytes present, and an odd last byte is dropped: a size
      // of 100 with 61 bytes left gives 30 samples.
      std::vector<std::int16_t> samples(std::min<std::size_t>(size, wav.size() - at - 8) / 2);
      std::memcpy(samples.data(), wav.data() + at + 8, samples.size() * 2);
      return samples;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + size % 2;
  }
  throw std::runtime_error("no data chunk in the WAV file");
}

}  // namespace

void speak(const std::string& text, const std::filesystem::path& wav) {
  testsupport::TemporaryFolder folder("orvane-voice");
  const auto spoken = (folder / "spoken.wav").string();
  // espeak-ng's "m1" variant at 150 words a minute is the one that pocketsphinx's American
  // model hears reliably; its default voice comes out as other words.
  run({"espeak-ng", "-v", "en-us+m1", "-s", "150", "-w", spoken, text});
  run({"sox", spoken, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", wav.string(),
       "pad", "0.3", "0.3"});
}

std::vector<std::int16_t> spokenSamples(const std::string& text) {
  testsupport::TemporaryFolder folder("orvane-voice");
  speak(text, folder / "spoken.wav");
  return wavSamples(testsupport::readFile(folder / "spoken.wav"));
}

SampleInput::SampleInput(std::vector<std::int16_t> samples)
    : samples_(std::move(samples)), timer_(new QTimer) {
  timer_->setInterval(0);
  QObject::connect(timer_, &QTimer::timeout, [this] { next(); });
}

SampleInput::~SampleInput() {
  delete timer_;
}

std::optional<std::string> SampleInput::start(BlockHandler onBlock) {
  stop();
  ++starts_;
  onBlock_ = std::move(onBlock);
  position_ = 0;
  running_ = true;
  timer_->start();
  return std::nullopt;
}

void SampleInput::stop() {
  running_ = false;
  timer_->stop();
}

void SampleInput::next() {
  // Only the timer stops here: running() stays true until stop() is called, even when every sample
  // is played.
  if (played())
    return timer_->stop();
  const std::size_t count = std::min<std::size_t>(blockFrames, samples_.size() - position_);
  const std::span<const std::int16_t> block(samples_.data() + position_, count);
  position_ += count;
  onBlock_(block);
}

}  // namespace voicetest
