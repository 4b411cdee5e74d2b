/*
 * Pulls an image with all its platforms from a registry into the content store. The root manifest
 * or index comes first, then, level by level, every manifest below it; these stay in memory while
 * the missing blobs are downloaded and written by background writers. Only after the blobs are
 * stored and the configurations have passed their checks do the manifests go into the store, and
 * the reference is set last. All requests go through one helper that answers a 401 by
 * authenticating and trying once more. Documents are checked by digest and blobs by received size,
 * and an Error names the pull and usually the part that failed.
 */
#include "runtime/images/RegistryPull.h"

#include <atomic>
#include <map>
#include <set>

#include "runtime/Error.h"
#include "runtime/images/BackgroundBlobWriter.h"
#include "runtime/images/HttpTransfers.h"
#include "runtime/images/ImageConfigDocument.h"
#include "runtime/images/RegistrySession.h"

namespace runtime::images {
namespace {

// The root has depth 0, so a document at depth 4 is still fetched and one at depth 5 fails the
// pull.
constexpr int maxIndexDepth = 4;
// Progress is handed on at this pace while bytes flow.
constexpr int progressMilliseconds = 100;

// Offers the OCI and the Docker types, for indexes as well as single manifests, so the registry
// can answer with the form it holds.
const std::string acceptManifests = std::string("Accept: ") + mediaType::ociIndex + ", " +
                                    mediaType::ociManifest + ", " + mediaType::dockerList + ", " +
                                    mediaType::dockerManifest;

// Gathers progress and hands it to the caller in batches.
class ProgressReporter {
 public:
  explicit ProgressReporter(const ProgressHandler& handler) : handler_(handler) {}

  // Goes to the handler at once instead of waiting for a flush, so the totals arrive before the
  // progress that counts towards them.
  void totals(int64_t items, int64_t bytes) {
    if (!handler_)
      return;
    handler_({{ProgressEvent::Kind::totalItemsAdded, items},
              {ProgressEvent::Kind::totalBytesAdded, bytes}});
  }
  void bytes(int64_t amount) { bytes_ += amount; }
  // Called from the threads that commit blobs: an item counts once it is in the store.
  void item() { items_.fetch_add(1); }

  // The exchange takes the item count and clears it in one step, so an item that a commit thread
  // adds meanwhile goes into the next batch instead of being lost.
  void flush() {
    int64_t items = items_.exchange(0);
    if (!handler_ || (bytes_ == 0 && items == 0))
      return;
    std::vector<ProgressEvent> batch;
    // The amount can be negative: a blob that is started again takes back the bytes it had
    // counted.
    if (bytes_ != 0)
      batch.push_back({ProgressEvent::Kind::bytesAdded, bytes_});
    if (items != 0)
      batch.push_back({ProgressEvent::Kind::itemsAdded, items});
    // Cleared before the handler runs, so a handler that throws does not get the same bytes
    // reported twice.
    bytes_ = 0;
    handler_(batch);
  }

 private:
  // Only a reference, so the caller's handler must outlive the reporter.
  const ProgressHandler& handler_;
  // Not atomic, unlike items_: bytes() and flush() must not run at the same time on different
  // threads.
  int64_t bytes_ = 0;
  std::atomic<int64_t> items_ = 0;
};

// An index or manifest as fetched, with the descriptor that names it.
struct FetchedManifest {
  Descriptor descriptor;
  std::string bytes;
  ManifestDocument document;
  // Steps below the root; it bounds the nesting and sets the order in which manifests are stored.
  int depth = 0;
};

// A blob on its way into the store.
struct BlobDownload {
  Descriptor descriptor;
  HttpRequest request;
  // Null until the first bytes arrive, or until the transfer completes for an empty blob.
  std::unique_ptr<BackgroundBlobWriter> writer;
  int64_t received = 0;

  std::string what() const { return "blob " + shortDigest(descriptor.digest); }
};

// A manifest named by digest and being fetched.
struct ManifestDownload {
  // Left unset for the root, whose digest is known only once its bytes have been hashed.
  Descriptor descriptor;
  int depth = 0;
  HttpRequest request;
  // The request's sink appends here by reference, so a download must keep its address until its
  // transfer is over.
  std::string bytes;
};

class Puller {
 public:
  Puller(const ContentStore& store, const Reference& reference, const ProgressHandler& progress,
         int maxConcurrent, const PullDeadlines& deadlines)
      : store_(store),
        reference_(reference),
        session_(transfers_, reference, deadlines.document),
        progress_(progress),
        maxConcurrent_(maxConcurrent),
        deadlines_(deadlines) {}

  // An Error at any step before the last leaves the reference as it was: the name is set only once
  // everything it leads to has been handled. Blobs stored by then stay in the store, and a later
  // pull skips them.
  Image run() {
    FetchedManifest root = fetchRoot();
    std::vector<FetchedManifest> manifests;
    manifests.push_back(root);
    fetchChildren(manifests);

    std::vector<Descriptor> blobs;
    // Platforms often share layers; a digest named by several manifests is downloaded and counted
    // once.
    std::set<std::string> seen;
    for (const auto& manifest : manifests) {
      std::vector<Descriptor> parts = manifest.document.layers;
      if (manifest.document.config)
        parts.insert(parts.begin(), *manifest.document.config);
      for (const auto& part : parts)
        if (seen.insert(part.digest).second && !store_.hasBlob(part.digest))
          blobs.push_back(part);
    }
    downloadBlobs(blobs);
    // Reads the configurations back from the store, so it has to follow downloadBlobs. It covers
    // those that were already stored as well, and it comes before any manifest is stored.
    for (const auto& manifest : manifests)
      if (manifest.document.config)
        checkConfig(*manifest.document.config);

    // Deepest first, so that nothing in the store names a blob that is not there yet.
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const auto& a, const auto& b) { return a.depth > b.depth; });
    for (const auto& manifest : manifests)
      store_.putBlob(manifest.descriptor.digest, manifest.bytes);
    std::string name = reference_.text();
    store_.setReferences({{name, root.descriptor}});
    return Image{name, root.descriptor.digest};
  }

 private:
  // Runs the requests; those the registry answers with 401 get a token and one more try.
  // `check` runs beside each progress report and may throw to stop the transfers.
  template <typename Download>
  void runAuthenticated(std::vector<Download*> downloads,
                        const std::function<void(Download&)>& completed,
                        const std::function<void(Download&)>& restart,
                        const std::function<void()>& check = nullptr) {
    // Runs at most two rounds. Only the first gathers 401 answers for another try; in the second a
    // 401 goes to `completed` like any other answer, so a registry that keeps refusing cannot
    // cause a loop. With an empty list nothing is sent.
    for (int attempt = 0; !downloads.empty(); ++attempt) {
      std::vector<HttpRequest*> requests;
      std::map<HttpRequest*, Download*> owners;
      for (Download* download : downloads) {
        requests.push_back(&download->request);
        owners[&download->request] = download;
      }
      std::vector<Download*> refused;
      const HttpRequest* challenge = nullptr;
      transfers_.run(
          requests, maxConcurrent_,
          [&](HttpRequest& request) {
            Download& download = *owners[&request];
            if (!request.transportFailed() && request.status == 401 && attempt == 0) {
              refused.push_back(&download);
              // One challenge is enough, because all requests of a pull are for the same
              // repository; the last one refused is used.
              challenge = &request;
              return;
            }
            completed(download);
          },
          [&] {
            // Flushes before the check, so progress made so far is reported even when the check
            // throws.
            progress_.flush();
            if (check)
              check();
          },
          progressMilliseconds);
      if (!refused.empty() && !session_.authenticate(*challenge))
        session_.fail(*challenge, "repository " + reference_.name());
      for (Download* download : refused) {
        // Clears what the refused answer left behind before the headers are built again with the
        // session now authenticated.
        restart(*download);
        download->request.headers = session_.headers(download->request.headers);
      }
      downloads = refused;
    }
  }

  // What the registry may take for a manifest or an index.
  void limitDocument(HttpRequest& request, const std::string& what) const {
    request.deadline = deadlines_.document;
    request.deadlineText = what + " took longer than the " + describeDuration(deadlines_.document) +
                           " a manifest may take";
  }

  // A blob may take a while to start, then must keep up the floor rate on average.
  void limitBlob(HttpRequest& request, const Descriptor& blob) const {
    // Milliseconds at the floor rate, multiplied before dividing to keep parts of a second. At
    // 65536 bytes per second, a blob of 655360 bytes gets 10000 ms; with a grace of one minute its
    // deadline is 70 seconds. The max keeps a rate of zero from dividing by zero.
    auto atFloor = std::chrono::milliseconds(
        blob.size * 1000 / std::max<int64_t>(1, deadlines_.blobFloorBytesPerSecond));
    request.deadline = deadlines_.blobGrace + atFloor;
    // The blob's name is added where its failures are reported.
    request.deadlineText =
        "the download took longer than the " + describeDuration(request.deadline) +
        " allowed for " + describeBytes(blob.size) + " (" + describeDuration(deadlines_.blobGrace) +
        ", then " + describeBytes(deadlines_.blobFloorBytesPerSecond) + "/s)";
  }

  // A configuration becomes a process's environment and command: bounded before any computer is
  // made of it.
  void checkConfig(const Descriptor& config) const {
    std::string what = "the configuration " + shortDigest(config.digest);
    // The declared size is checked before readBlob brings the document into memory.
    if (config.size > maxDocumentBytes)
      throw LimitError(what + " is larger than " + describeBytes(maxDocumentBytes));
    // The settings are dropped here; only the throw for a document past its bounds matters.
    readImageConfig(store_.readBlob(config.digest), what);
  }

  ManifestDocument parse(const std::string& bytes, const std::string& type,
                         const std::string& digest) {
    try {
      return parseManifest(bytes, type);
    } catch (const Error& error) {
      throw Error("manifest " + shortDigest(digest) + ": " + error.what());
    }
  }

  FetchedManifest fetchRoot() {
    std::string key = reference_.manifestKey();
    std::string what = reference_.digest.empty() ? "tag " + key : "manifest " + key;
    ManifestDownload download;
    download.request.url = session_.manifestUrl(key);
    download.request.headers = session_.headers({acceptManifests});
    download.request.sink = manifestSink(download.bytes);
    limitDocument(download.request, what);
    runAuthenticated<ManifestDownload>(
        {&download},
        [&](ManifestDownload& done) {
          if (done.request.transportFailed() || done.request.status != 200)
            session_.fail(done.request, what);
        },
        [](ManifestDownload& again) { again.bytes.clear(); });

    FetchedManifest root;
    root.bytes = std::move(download.bytes);
    // The digest is computed from the bytes received. It must equal the digest in the reference if
    // there is one; for a tag, only the registry's own header can be compared.
    std::string digest = sha256Digest(root.bytes);
    if (!reference_.digest.empty() && digest != reference_.digest)
      throw Error("manifest " + shortDigest(reference_.digest) + ": digest mismatch: got " +
                  digest);
    const std::string& announced = download.request.dockerContentDigest;
    // A missing header, or one that is not a sha256 digest, is passed over.
    if (isSha256Digest(announced) && announced != digest)
      throw Error(what + ": digest mismatch: the registry announced " + announced + ", got " +
                  digest);
    root.document = parse(root.bytes, download.request.contentType, digest);
    nlohmann::json json = nlohmann::json::parse(root.bytes, nullptr, false);
    // No parent describes the root, so its descriptor is built here. The type comes from the
    // document itself, and where it names none, from whether it was parsed as an index.
    root.descriptor.mediaType = json.value("mediaType", "");
    if (root.descriptor.mediaType.empty())
      root.descriptor.mediaType =
          root.document.isIndex ? mediaType::ociIndex : mediaType::ociManifest;
    root.descriptor.digest = digest;
    root.descriptor.size = static_cast<int64_t>(root.bytes.size());
    return root;
  }

  std::function<void(std::string_view)> manifestSink(std::string& bytes) {
    return [&bytes](std::string_view data) {
      // Checked before appending, so the buffer never grows past the limit, whatever length the
      // registry announces.
      if (static_cast<int64_t>(bytes.size() + data.size()) > maxDocumentBytes)
        throw Error("manifest larger than " + describeBytes(maxDocumentBytes));
      bytes.append(data);
    };
  }

  // Fetches every manifest that the indexes among `manifests` name, level by level: every
  // platform is kept.
  void fetchChildren(std::vector<FetchedManifest>& manifests) {
    // Each digest is taken once, however many indexes name it; this also keeps an index from being
    // followed twice.
    std::set<std::string> known;
    for (const auto& manifest : manifests)
      known.insert(manifest.descriptor.digest);
    // The vector serves as the queue: documents added in a round land behind `end` and are read in
    // the next. For a root index naming three manifests, the first round covers entry 0 and the
    // second entries 1 to 3; these name nothing further, so the loop ends.
    for (size_t level = 0; level < manifests.size();) {
      std::vector<std::unique_ptr<ManifestDownload>> downloads;
      size_t end = manifests.size();
      for (; level < end; ++level) {
        const FetchedManifest& parent = manifests[level];
        for (const Descriptor& child : parent.document.manifests) {
          if (!known.insert(child.digest).second)
            continue;
          if (parent.depth + 1 > maxIndexDepth)
            throw Error("indexes nested too deeply");
          auto download = std::make_unique<ManifestDownload>();
          download->descriptor = child;
          download->descriptor.platform.reset();
          download->depth = parent.depth + 1;
          if (store_.hasBlob(child.digest)) {
            download->bytes = store_.readBlob(child.digest);
            addManifest(manifests, *download);
            continue;
          }
          download->request.url = session_.manifestUrl(child.digest);
          download->request.headers = session_.headers({acceptManifests});
          download->request.sink = manifestSink(download->bytes);
          limitDocument(download->request, "manifest " + shortDigest(child.digest));
          downloads.push_back(std::move(download));
        }
      }
      std::vector<ManifestDownload*> pending;
      for (auto& download : downloads)
        pending.push_back(download.get());
      runAuthenticated<ManifestDownload>(
          pending,
          [&](ManifestDownload& done) {
            std::string what = "manifest " + shortDigest(done.descriptor.digest);
            if (done.request.transportFailed() || done.request.status != 200)
              session_.fail(done.request, what);
            // The parent names its child by digest, so a document with other bytes is refused
            // before it is parsed.
            std::string digest = sha256Digest(done.bytes);
            if (digest != done.descriptor.digest)
              throw Error(what + ": digest mismatch: got " + digest);
            addManifest(manifests, done);
          },
          [](ManifestDownload& again) { again.bytes.clear(); });
    }
  }

  void addManifest(std::vector<FetchedManifest>& manifests, ManifestDownload& download) {
    FetchedManifest fetched;
    fetched.descriptor = download.descriptor;
    fetched.depth = download.depth;
    // Parsing comes before the move below, which empties download.bytes. A malformed document
    // throws here and is not added.
    fetched.document =
        parse(download.bytes, download.descriptor.mediaType, download.descriptor.digest);
    fetched.bytes = std::move(download.bytes);
    manifests.push_back(std::move(fetched));
  }

  void downloadBlobs(const std::vector<Descriptor>& blobs) {
    int64_t totalBytes = 0;
    for (const auto& blob : blobs)
      totalBytes += blob.size;
    // Covers only the blobs still to be fetched; with none, the totals are zero and no transfer is
    // run.
    progress_.totals(static_cast<int64_t>(blobs.size()), totalBytes);

    std::vector<std::unique_ptr<BlobDownload>> downloads;
    std::vector<BlobDownload*> pending;
    for (const auto& blob : blobs) {
      auto download = std::make_unique<BlobDownload>();
      download->descriptor = blob;
      download->request.url = session_.blobUrl(blob.digest);
      download->request.headers = session_.headers();
      limitBlob(download->request, blob);
      // The sink keeps this pointer; the object is on the heap, so moving its unique_ptr into
      // `downloads` leaves the address as it is.
      BlobDownload* self = download.get();
      download->request.sink = [this, self](std::string_view data) {
        // Counted and compared before writing, so bytes beyond the declared size never reach the
        // writer. This error carries the blob's name itself and is thrown outside the inner try,
        // which would add the name again.
        self->received += static_cast<int64_t>(data.size());
        if (self->received > self->descriptor.size)
          throw Error(self->what() + " is larger than the " +
                      std::to_string(self->descriptor.size) + " bytes its manifest says");
        try {
          if (!self->writer)
            startWriter(*self);
          self->writer->write(data);
        } catch (const Error& error) {
          throw Error(self->what() + ": " + error.what());
        }
        progress_.bytes(static_cast<int64_t>(data.size()));
      };
      pending.push_back(download.get());
      downloads.push_back(std::move(download));
    }
    // A blob's writer may fail after its transfer ended (a digest mismatch, a failed flush): that
    // stops the transfers still running.
    auto throwWriterFailure = [&] {
      for (const auto& download : downloads)
        if (download->writer)
          if (std::exception_ptr failure = download->writer->failure())
            rethrowFor(*download, failure);
    };
    try {
      runAuthenticated<BlobDownload>(
          pending,
          [&](BlobDownload& done) {
            if (done.request.transportFailed() || done.request.status != 200) {
              try {
                session_.fail(done.request, done.what());
              } catch (const Error& error) {
                // What the sink threw already names the blob.
                if (done.request.sinkError)
                  throw;
                throw Error(done.what() + ": " + error.what());
              }
            }
            // The sink stops a blob that is too long and this check one that is too short, so only
            // the exact declared size gets through.
            if (done.received != done.descriptor.size)
              throw Error(done.what() + ": received " + std::to_string(done.received) + " of " +
                          std::to_string(done.descriptor.size) + " bytes");
            // An empty blob brings no data, so its sink never made a writer, yet it still has to
            // be stored.
            if (!done.writer)
              startWriter(done);
            done.writer->finish();
            // Looks at all writers, not just this one, so a failure elsewhere need not wait for
            // the next progress tick.
            throwWriterFailure();
          },
          [&](BlobDownload& again) {
            // Takes back the bytes already reported, since the second try counts from zero.
            // Dropping the writer makes the next data start a new one.
            progress_.bytes(-again.received);
            again.received = 0;
            again.writer.reset();
          },
          throwWriterFailure);
      for (const auto& download : downloads) {
        try {
          // The end of the transfers is not the end of the writing. Waiting for each writer makes
          // sure the blobs are stored when this method returns, as run() reads the configurations
          // next.
          download->writer->wait();
        } catch (...) {
          rethrowFor(*download, std::current_exception());
        }
      }
    } catch (...) {
      // Reports the progress still gathered before the failure goes on to the caller.
      progress_.flush();
      throw;
    }
    progress_.flush();
  }

  // All writers share chunks_, and the callback counts the blob as an item for the next flush.
  void startWriter(BlobDownload& download) {
    download.writer = std::make_unique<BackgroundBlobWriter>(store_, download.descriptor.digest,
                                                             chunks_, [this] { progress_.item(); });
  }

  // Puts the blob's name in front of an Error; an exception of another type passes through
  // unchanged.
  [[noreturn]] static void rethrowFor(const BlobDownload& download, std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Error& error) {
      throw Error(download.what() + ": " + error.what());
    }
  }

  const ContentStore& store_;
  Reference reference_;
  // Declared before session_, which is constructed with it.
  HttpTransfers transfers_;
  RegistrySession session_;
  ProgressReporter progress_;
  int maxConcurrent_;
  PullDeadlines deadlines_;
  ChunkPool chunks_;  // outlives every blob's writer
};

}  // namespace

Image pullImage(const ContentStore& store, const Reference& reference,
                const ProgressHandler& progress, int maxConcurrentDownloads,
                const PullDeadlines& deadlines) {
  try {
    // A Puller serves one pull; its session and connections go when this returns or throws.
    Puller puller(store, reference, progress, maxConcurrentDownloads, deadlines);
    return puller.run();
  } catch (const Error& error) {
    throw Error("pull " + reference.text() + ": " + error.what());
  }
}

}  // namespace runtime::images
