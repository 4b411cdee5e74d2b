#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"

namespace testsupport {

// A private PulseAudio server for one test on a machine without a sound card: one null sink
// (sound played into it goes nowhere) and, as the default source, a microphone that records
// what the sink plays. While the object lives, this process's PULSE_SERVER names it,
// so Qt Multimedia, GStreamer and the pulse tools (pactl, paplay, parecord) in this process and
// its children use it. Throws std::runtime_error (with the server's output) when it does not
// come up; the destructor ends it and restores the environment.
class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // "unix:<socket>", the value of PULSE_SERVER.
  std::string address() const { return "unix:" + (folder_ / "native").string(); }
  static constexpr const char* sinkName = "orvane_null";
  static constexpr const char* sourceName = "orvane_microphone";

  std::filesystem::path logFile() const { return folder_ / "pulseaudio.log"; }

 private:
  TemporaryFolder folder_{"orvane-sound"};
  std::unique_ptr<BackgroundProgram> server_;
  std::unique_ptr<ScopedEnvironment> environment_;
};

}  // namespace testsupport
