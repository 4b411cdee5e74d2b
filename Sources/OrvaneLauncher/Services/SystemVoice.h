#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QThread>

namespace launcher {

// The system's speech synthesiser (Qt TextToSpeech over speech-dispatcher) on a thread of its
// own. Creating the engine connects to the speech service and lists its voices, which holds the
// creating thread for seconds; so the engine is created on the voice's thread as soon as the
// voice is made, every call reaches it through that thread's queue, and what it reports comes
// back through the main thread's.
//
// Main thread only; the engine itself lives and dies on the voice's thread.
class SystemVoice final : public QObject {
 public:
  SystemVoice();
  ~SystemVoice() override;
  SystemVoice(const SystemVoice&) = delete;
  SystemVoice& operator=(const SystemVoice&) = delete;

  // Speaks the text with the engine's defaults, once the engine exists.
  void say(const QString& text);
  // Ends speech at once.
  void stop();

  // Whether the engine exists (its creation has ended, successfully or not).
  bool ready() const { return ready_; }
  // The engine's last reports: speaking now, or failed.
  bool speaking() const { return speaking_; }
  bool failed() const { return failed_; }

  // Called on the main thread when the engine reports that it began to speak.
  std::function<void()> onStarted = [] {};

 private:
  struct Engine;

  QThread thread_;
  Engine* engine_;  // lives on thread_; deleted there
  bool ready_ = false;
  bool speaking_ = false;
  bool failed_ = false;
};

}  // namespace launcher
