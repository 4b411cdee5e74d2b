#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QThreadPool>

#include "Sources/LauncherCore/ClipboardStore.h"

namespace launcher {

// Every change to the clipboard history (captures, pins, deletions, clearing, pruning) goes
// through here: sealing a 20,000,000-byte copy and writing it to SQLite takes a good part of a
// second, which the main thread must not spend. The changes run one after another on a thread of
// their own, over a connection of their own, in the order they were asked for, so a deletion
// asked after a capture always finds it stored.
//
// Made and used on the main thread; the store it was given is reached only by the writing thread
// from then on. Going away, it first finishes every change still queued, so that quitting loses
// nothing.
class ClipboardWriter final : public QObject {
  Q_OBJECT

 public:
  using Change = std::function<void(ClipboardStore&)>;

  explicit ClipboardWriter(std::unique_ptr<ClipboardStore> store, QObject* parent = nullptr);
  ~ClipboardWriter() override;
  ClipboardWriter(const ClipboardWriter&) = delete;
  ClipboardWriter& operator=(const ClipboardWriter&) = delete;

  // Queues the change. `then`, when given, runs on the main thread once the change is written or
  // has failed (a failure is dropped: the history shows the file as it is), and never after this
  // writer is gone.
  void write(Change change, std::function<void()> then = {});
  // Waits until every change queued so far is written.
  void flush();
  // Opens further connections to the same history, for listings on other threads.
  const ClipboardStore::Opener& anotherOpener() const { return opener_; }

 private:
  ClipboardStore::Opener opener_;
  std::shared_ptr<ClipboardStore> store_;
  QThreadPool thread_;  // one thread: changes land in the order they were asked for
};

}  // namespace launcher
