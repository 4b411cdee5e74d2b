#include "Sources/OrvaneLauncher/Model/ClipboardWriter.h"

#include <exception>

namespace launcher {

ClipboardWriter::ClipboardWriter(std::unique_ptr<ClipboardStore> store, QObject* parent)
    : QObject(parent), opener_(store->anotherOpener()), store_(std::move(store)) {
  thread_.setMaxThreadCount(1);
}

ClipboardWriter::~ClipboardWriter() {
  flush();
}

void ClipboardWriter::write(Change change, std::function<void()> then) {
  thread_.start([this, store = store_, change = std::move(change), then = std::move(then)] {
    try {
      change(*store);
    } catch (const std::exception&) {
      // Nothing to tell the user: the next listing shows what the file holds.
    }
    // Queued on this object, so it is dropped if the writer goes first.
    if (then)
      QMetaObject::invokeMethod(this, then, Qt::QueuedConnection);
  });
}

void ClipboardWriter::flush() {
  thread_.waitForDone();
}

}  // namespace launcher
