#include "Sources/OrvaneLauncher/Services/SystemVoice.h"

#include <memory>

#include <QTextToSpeech>

namespace launcher {

struct SystemVoice::Engine : QObject {
  std::unique_ptr<QTextToSpeech> synthesizer;
};

SystemVoice::SystemVoice() : engine_(new Engine) {
  thread_.setObjectName(QStringLiteral("system voice"));
  engine_->moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(engine_, [this, engine = engine_] {
    engine->synthesizer = std::make_unique<QTextToSpeech>();
    // `this` is the receiver: its reports are queued to the main thread, and dropped once the
    // voice is gone.
    connect(engine->synthesizer.get(), &QTextToSpeech::stateChanged, this,
            [this](QTextToSpeech::State state) {
              speaking_ = state == QTextToSpeech::Speaking;
              failed_ = state == QTextToSpeech::Error;
              if (speaking_) {
                onStarted();
              }
            });
    const bool failed = engine->synthesizer->state() == QTextToSpeech::Error;
    QMetaObject::invokeMethod(this, [this, failed] {
      ready_ = true;
      failed_ = failed;
    });
  });
}

SystemVoice::~SystemVoice() {
  // The engine is deleted on its own thread, after any call still queued there.
  QMetaObject::invokeMethod(engine_, [engine = engine_, thread = &thread_] {
    delete engine;
    thread->quit();
  });
  thread_.wait();
}

void SystemVoice::say(const QString& text) {
  QMetaObject::invokeMethod(engine_, [engine = engine_, text] {
    if (engine->synthesizer) {
      engine->synthesizer->say(text);
    }
  });
}

void SystemVoice::stop() {
  speaking_ = false;
  QMetaObject::invokeMethod(engine_, [engine = engine_] {
    // Also when it has not reported speaking yet: a text handed over a moment ago may be about
    // to start.
    if (engine->synthesizer) {
      engine->synthesizer->stop();
    }
  });
}

}  // namespace launcher
