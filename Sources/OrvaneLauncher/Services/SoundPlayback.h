#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QObject>

namespace launcher {

// One sound file's bytes (WAV, FLAC, Ogg or MP3) played to its last sample on the sound server's
// default output. It ends only when the server reports that it has played everything: handing
// the samples over is not enough, since the server still holds a few hundred milliseconds of
// them then. The samples are decoded and written on a thread of its own.
//
// Create, start and destroy on the thread that owns it (the main thread); `onEnded` is called
// there, once, unless the object is destroyed first.
class SoundPlayback final : public QObject {
 public:
  // Reads the bytes' header; null when they are not a sound file this can decode.
  static std::unique_ptr<SoundPlayback> open(std::string bytes);
  // Stops at once: the server drops what it has not played.
  ~SoundPlayback() override;
  SoundPlayback(const SoundPlayback&) = delete;
  SoundPlayback& operator=(const SoundPlayback&) = delete;

  void start();

  // Playback ended: `played` is false when no sound came out, because the sound server could
  // not be reached; `error` says why then.
  std::function<void(bool played, const std::string& error)> onEnded = [](bool,
                                                                          const std::string&) {};

 private:
  struct Decoder;
  explicit SoundPlayback(std::unique_ptr<Decoder> decoder);
  void run();

  std::unique_ptr<Decoder> decoder_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace launcher
