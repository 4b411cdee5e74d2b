#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

#include "Sources/OrvaneLauncher/Voice/AudioInput.h"
#include "Sources/OrvaneLauncher/Voice/PushToTalk.h"
#include "Sources/OrvaneLauncher/Voice/Recogniser.h"
#include "Sources/OrvaneLauncher/Voice/VoiceState.h"
#include "Sources/OrvaneLauncher/X11/RightAltWatcher.h"

namespace launcher {

// Push-to-talk: hold Right Alt to speak a question. The key is watched on the X display, the
// audio comes from `audio` (the microphone unless a test gives a file) and is recognised on
// the device; nothing is sent anywhere. One per launcher, owned by the controller. Main thread
// only; every callback comes on the main thread.
class VoiceInput final : public QObject, private PushToTalkPlatform {
 public:
  using State = VoiceState;

  using LogWriter = std::function<void(const std::string&)>;

  // Installs the key watch at once (watchKeys()). Log lines go to `writeLog` (the launcher
  // log); the audio comes from the microphone unless `audio` is given.
  explicit VoiceInput(LogWriter writeLog, std::unique_ptr<AudioInput> audio = nullptr,
                      RecogniserModel model = {},
                      RecogniserSearch search = RecogniserSearch::fullLanguageModel());
  ~VoiceInput() override;

  std::function<void(const State&)> onState = [](const State&) {};
  std::function<void(float)> onLevel = [](float) {};  // input level, 0 to 1
  std::function<void(const std::string&)> onFinish = [](const std::string&) {};

  bool enabled() const { return machine_.enabled(); }
  // When false, keys are ignored and a listen in progress ends at once.
  void setEnabled(bool enabled);

  // Connects to the display afresh and watches the key again; after the display came back or
  // the desktop session changed.
  void watchKeys();

 private:
  void startHoldTimer() override;
  void stopHoldTimer() override;
  std::optional<std::string> startListening(int listen) override;
  void stopAudio(int listen) override;
  void cancelRecognition(int listen) override;
  void startFinishTimer(int listen) override;
  void report(const VoiceState& state) override;
  void deliver(const std::string& transcript) override;
  void log(const std::string& line) override { writeLog_(line); }

  LogWriter writeLog_;
  PushToTalk machine_{*this};
  std::unique_ptr<AudioInput> audio_;
  Recogniser recogniser_;
  RightAltWatcher keys_;
  QTimer holdTimer_;
};

}  // namespace launcher
