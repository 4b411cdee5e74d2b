/*
 * Turns an image reference into a digest, asking the store first and pulling only when the
 * reference is a configured alias the store can't give. The first caller for a source records a
 * shared download and spawns the pull; later callers join it and wait for its end. Store calls go
 * through runBlocking, while the maps of downloads and progress have no lock and rely on the
 * strand. Progress events are posted back to that strand, where status reads the sums.
 */
#include "orvane_computers/ImageAliases.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Blocking.h"
#include "orvane_computers/ServiceError.h"
#include "orvane_computers/Waiters.h"
#include "runtime/Error.h"

namespace computers {

// One download of a source image, shared by every caller that waits for it.
struct ImageAliases::Download {
  bool finished = false;
  std::exception_ptr error;  // set when the pull or the tagging failed
  Waiters waiters;
};

asio::awaitable<std::string> ImageAliases::resolve(std::string reference) {
  // A catch handler may not contain co_await, so the outcome of the lookup leaves the block in
  // this flag and any download starts after it.
  bool found = false;
  std::string digest;
  try {
    auto lookup = [store = store, reference] { return store->get(reference); };
    runtime::Image image = co_await runBlocking(std::move(lookup));
    digest = image.digest;
    found = true;
  } catch (...) {
    // Whatever the cause, an alias can still be downloaded; anything else is missing.
  }
  if (found) {
    co_return digest;
  }
  auto sourceEntry = sources.find(reference);
  if (sourceEntry == sources.end()) {
    // Only a reference that is neither found nor an alias is checked: a malformed one gives 400, a
    // well-formed one 404.
    try {
      runtime::checkImageReference(reference);
    } catch (const runtime::Error& malformed) {
      throw ServiceError(400, malformed.message());
    }
    throw ServiceError::noSuchImage(reference);
  }
  const std::string source = sourceEntry->second;
  const std::string& alias = reference;

  // From the test to the entry in `downloads` nothing suspends, so concurrent callers share it.
  if (!downloads.contains(source)) {
    progress[alias] = DownloadProgress{};
    std::weak_ptr<ImageAliases> weak = weak_from_this();
    runtime::ProgressHandler handler = [weak, strand = strand,
                                        alias](const std::vector<runtime::ProgressEvent>& events) {
      // The handler can be called off the strand, so it posts copies of the events instead of
      // touching the progress map itself.
      asio::post(strand, [weak, events, alias] {
        if (auto self = weak.lock()) {
          self->applyProgress(events, alias);
        }
      });
    };
    auto download = std::make_shared<Download>();
    downloads[source] = download;
    asio::co_spawn(strand, runDownload(download, store, source, alias, std::move(handler)),
                   asio::detached);
  }

  auto download = downloads[source];
  // wakeAll reaches only callers already waiting; one that arrives after the end must skip the
  // wait or it would never wake.
  if (!download->finished) {
    co_await download->waiters.wait(strand);
  }
  if (download->error) {
    // Dropping the failed entry lets the next call pull again. The pointer is compared because
    // several waiters see the same failure: if A erases the entry and C then starts a new
    // download, B must not erase C's.
    if (auto entry = downloads.find(source);
        entry != downloads.end() && entry->second == download) {
      downloads.erase(entry);
    }
    std::string text = errorText(download->error);
    if (auto entry = progress.find(alias); entry != progress.end()) {
      entry->second.failed = text;
    }
    throw ServiceError::downloadFailed(source, text);
  }
  if (auto entry = progress.find(alias); entry != progress.end()) {
    entry->second.done = true;
  }
  auto lookup = [store = store, reference] { return store->get(reference); };
  runtime::Image image = co_await runBlocking(std::move(lookup));
  co_return image.digest;
}

// Holds no reference to the aliases: only the progress handler reaches them, weakly.
asio::awaitable<void> ImageAliases::runDownload(std::shared_ptr<Download> download,
                                                std::shared_ptr<runtime::ImageStore> store,
                                                std::string source, std::string alias,
                                                runtime::ProgressHandler progress) {
  try {
    // The tag is set only after the pull has returned, so a pull that throws leaves the alias
    // untagged.
    auto pullAndTag = [store, source, alias, progress] {
      store->pull(source, progress, 3);
      store->tag(source, alias);
    };
    co_await runBlocking(std::move(pullAndTag));
  } catch (...) {
    // The coroutine is spawned detached, which discards exceptions, so waiters learn of a failure
    // only from this field; it must be set before they wake.
    download->error = std::current_exception();
  }
  download->finished = true;
  download->waiters.wakeAll();
}

void ImageAliases::applyProgress(const std::vector<runtime::ProgressEvent>& events,
                                 const std::string& alias) {
  auto entry = progress.find(alias);
  if (entry == progress.end()) {
    return;
  }
  // Amounts are increments: bytesAdded events of 100 and 50 raise the byte count by 150.
  for (const runtime::ProgressEvent& event : events) {
    switch (event.kind) {
      case runtime::ProgressEvent::Kind::bytesAdded:
        entry->second.bytes += event.amount;
        break;
      case runtime::ProgressEvent::Kind::totalBytesAdded:
        entry->second.totalBytes += event.amount;
        break;
      case runtime::ProgressEvent::Kind::itemsAdded:
      case runtime::ProgressEvent::Kind::totalItemsAdded:
        break;
    }
  }
}

asio::awaitable<std::map<std::string, DownloadProgress>> ImageAliases::downloadAll() {
  for (const auto& [alias, source] : sources) {
    asio::co_spawn(strand, resolveIgnoringOutcome(shared_from_this(), alias), asio::detached);
  }
  co_return co_await status();
}

// Holds the aliases until the download ends; the outcome shows in the status.
asio::awaitable<void> ImageAliases::resolveIgnoringOutcome(std::shared_ptr<ImageAliases> self,
                                                           std::string alias) {
  try {
    co_await self->resolve(alias);
  } catch (...) {
  }
}

asio::awaitable<std::map<std::string, DownloadProgress>> ImageAliases::status() {
  std::map<std::string, DownloadProgress> status;
  for (const auto& [alias, source] : sources) {
    // Recorded progress wins; the store is asked only about aliases without any, and a lookup that
    // fails for whatever reason shows as not done.
    if (auto entry = progress.find(alias); entry != progress.end()) {
      status[alias] = entry->second;
      continue;
    }
    bool present = false;
    try {
      auto lookup = [store = store, alias] { return store->get(alias); };
      co_await runBlocking(std::move(lookup));
      present = true;
    } catch (...) {
    }
    DownloadProgress shown;
    shown.done = present;
    status[alias] = shown;
  }
  co_return status;
}

}  // namespace computers
