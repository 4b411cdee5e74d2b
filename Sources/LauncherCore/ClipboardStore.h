#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Sources/LauncherCore/ClipboardItem.h"
#include "Sources/LauncherCore/Date.h"

struct sqlite3;

namespace launcher {

// The error of every clipboard store operation, carrying SQLite's message.
class ClipboardStoreError : public std::runtime_error {
 public:
  enum class Kind {
    open,   // opening the database (or refusing its key) failed
    query,  // a later statement failed, schema creation included
  };

  static ClipboardStoreError open(const std::string& message) { return {Kind::open, message}; }
  static ClipboardStoreError query(const std::string& message) { return {Kind::query, message}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  ClipboardStoreError(Kind kind, const std::string& message)
      : std::runtime_error(
            (kind == Kind::open ? "open clipboard store: " : "clipboard store query: ") + message),
        kind_(kind),
        message_(message) {}

  Kind kind_;
  std::string message_;
};

// The clipboard history in one SQLite database file. Every item's content is sealed with
// AES-256-GCM under the store's key, and items are told apart by an HMAC-SHA256 fingerprint under
// the same key, so the file alone never reveals what was copied; kind, source application, times
// and pin are stored in the clear.
//
// The database keeps a write-ahead log, so "-wal" and "-shm" files (mode 0600 like the database)
// sit beside it while it is open. Not thread-safe: use it from one thread at a time (another
// thread works on a connection of its own, made by anotherOpener()). Every
// operation runs synchronously and throws ClipboardStoreError; operations on an id that does not
// exist change nothing.
class ClipboardStore final {
 public:
  // Opens (creating when missing, with mode 0600 from the start) the database at `path` and
  // creates the schema. The key must be exactly 32 bytes; any other key is refused with an
  // `open` error before the file is touched.
  ClipboardStore(const std::filesystem::path& path, std::string_view key);
  ~ClipboardStore();
  ClipboardStore(const ClipboardStore&) = delete;
  ClipboardStore& operator=(const ClipboardStore&) = delete;

  // Opens a second connection to the same file under the same key, for another thread: a
  // listing of large contents can run there while this one goes on capturing. The opener holds
  // its own copy of the path and key (the key wiped when the last copy goes), so it may be
  // called on any thread and after this store is gone: opening (the file, its write-ahead log,
  // the schema) takes milliseconds that the thread of this store should not spend. The opener
  // throws like the constructor.
  using Opener = std::function<std::unique_ptr<ClipboardStore>()>;
  Opener anotherOpener() const;

  // Stores the content, or when the same kind and content is already stored, only moves its
  // last use to `now` (keeping its id, creation time, source and pin). Empty content and content
  // over 20,000,000 bytes are ignored without error. A failure of the sealing itself is thrown
  // as sealing::SealingError
  // (ClipboardSealing.h).
  void add(ClipboardKind kind, std::string_view content,
           const std::optional<std::string>& sourceApp,
           const std::optional<std::string>& sourceName, Date now);

  // Up to `limit` items, pinned first, then most recently used first. Rows that cannot be
  // opened with this key or carry an unknown kind are left out but still count against the
  // limit, and stay in the file.
  std::vector<ClipboardItem> items(std::int32_t limit);

  void setPinned(bool pinned, std::int64_t id);
  void markUsed(std::int64_t id, Date now);
  void remove(std::int64_t id);

  // Removes every unpinned item and compacts the file.
  void clear();

  // Removes every unpinned item last used before now − retention (seconds); an item used
  // exactly at the cut-off stays.
  void prune(double retention, Date now);

 private:
  std::string fingerprint(ClipboardKind kind, std::string_view content) const;

  // The key's bytes, wiped from memory when the store goes, also when opening fails.
  class Key {
   public:
    explicit Key(std::string_view bytes) : bytes_(bytes) {}
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    std::string_view bytes() const { return bytes_; }

   private:
    std::string bytes_;
  };

  Key key_;
  std::filesystem::path path_;
  sqlite3* database_ = nullptr;
};

}  // namespace launcher
