#include "Sources/LauncherCore/ClipboardStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "Sources/LauncherCore/ClipboardPolicy.h"
#include "Sources/LauncherCore/ClipboardSealing.h"

namespace launcher {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items (\n"
    "  id INTEGER PRIMARY KEY, kind TEXT NOT NULL, fingerprint TEXT NOT NULL UNIQUE,\n"
    "  sealed BLOB NOT NULL, source_app TEXT, source_name TEXT, created_at REAL NOT NULL,\n"
    "  last_used_at REAL NOT NULL, pinned INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS items_recent ON items (pinned, last_used_at);";

constexpr const char* kInsert =
    "INSERT INTO items (kind, fingerprint, sealed, source_app, source_name, created_at, "
    "last_used_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT (fingerprint) DO UPDATE SET last_used_at = excluded.last_used_at";

constexpr const char* kList =
    "SELECT id, kind, sealed, source_app, source_name, created_at, last_used_at, pinned\n"
    "FROM items ORDER BY pinned DESC, last_used_at DESC LIMIT ?";

// One prepared statement, finalized when it goes out of scope. Failures throw `query` with the
// connection's message, read before anything else can change it.
class Statement {
 public:
  Statement(sqlite3* database, const char* sql) : database_(database) {
    if (sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr) != SQLITE_OK)
      throw ClipboardStoreError::query(sqlite3_errmsg(database));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(statement_, index, value)); }
  void bind(int index, double value) { check(sqlite3_bind_double(statement_, index, value)); }
  void bindText(int index, std::string_view value) {
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  void bindText(int index, const std::optional<std::string>& value) {
    if (value)
      bindText(index, std::string_view(*value));
    else
      check(sqlite3_bind_null(statement_, index));
  }
  void bindBlob(int index, std::string_view value) {
    check(sqlite3_bind_blob64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT));
  }

  // True while a row is ready, false once done.
  bool step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
      return true;
    if (result == SQLITE_DONE)
      return false;
    throw ClipboardStoreError::query(sqlite3_errmsg(database_));
  }

  void run() {
    while (step()) {
    }
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  std::optional<std::string> text(int column) const {
    const auto* value = sqlite3_column_text(statement_, column);
    if (!value)
      return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value),
                       static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::string_view blob(int column) const {
    const void* value = sqlite3_column_blob(statement_, column);
    if (!value)
      return {};
    return {static_cast<const char*>(value),
            static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
  }

 private:
  void check(int result) {
    if (result != SQLITE_OK)
      throw ClipboardStoreError::query(sqlite3_errmsg(database_));
  }

  sqlite3* database_;
  sqlite3_stmt* statement_ = nullptr;
};

void execute(sqlite3* database, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(database, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(database);
    sqlite3_free(message);
    throw ClipboardStoreError::query(text);
  }
}

// SQLite would create a missing file with the process's default mode and only a later chmod
// would close it, leaving a window in which other users could open the history. Creating it
// empty with 0600 first closes that window; SQLite gives its journal files the same mode.
void createPrivately(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EEXIST)
    return;
  throw ClipboardStoreError::open("create \"" + path.string() + "\": " + std::strerror(errno));
}

// The key is checked before anything else, so a wrong one never touches the file.
std::string_view checkedKey(std::string_view key) {
  if (key.size() != sealing::kKeySize) {
    throw ClipboardStoreError::open("the clipboard key must be 32 bytes, got " +
                                    std::to_string(key.size()));
  }
  return key;
}

}  // namespace

ClipboardStore::Key::~Key() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

ClipboardStore::ClipboardStore(const std::filesystem::path& path, std::string_view key)
    : key_(checkedKey(key)), path_(path) {
  createPrivately(path);
  if (sqlite3_open(path.c_str(), &database_) != SQLITE_OK) {
    std::string message = database_ ? sqlite3_errmsg(database_) : "out of memory";
    sqlite3_close(database_);
    database_ = nullptr;
    throw ClipboardStoreError::open(message);
  }
  // Other connections (a listing on a worker, the writer) may hold the file for the length of
  // one large item's statement; waiting for them beats failing a capture or a listing.
  sqlite3_busy_timeout(database_, 5000);
  try {
    // A write-ahead log synced only at checkpoints makes each capture a single append instead of
    // several fsyncs (about 3 ms apiece on an ordinary disk, far too slow for the main thread).
    // The history stays consistent after any crash; a power cut can lose the last few captures.
    execute(database_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    execute(database_, kSchema);
  } catch (...) {
    sqlite3_close(database_);
    database_ = nullptr;
    throw;
  }
  chmod(path.c_str(), 0600);  // also for a file made by an older run; a failure changes nothing
}

ClipboardStore::~ClipboardStore() {
  sqlite3_close(database_);
}

ClipboardStore::Opener ClipboardStore::anotherOpener() const {
  auto key = std::make_shared<const Key>(key_.bytes());
  return [path = path_, key] { return std::make_unique<ClipboardStore>(path, key->bytes()); };
}

std::string ClipboardStore::fingerprint(ClipboardKind kind, std::string_view content) const {
  std::string message(rawValue(kind));
  message.append(content);
  return sealing::hmacSha256Hex(key_.bytes(), message);
}

void ClipboardStore::add(ClipboardKind kind, std::string_view content,
                         const std::optional<std::string>& sourceApp,
                         const std::optional<std::string>& sourceName, Date now) {
  if (content.empty())
    return;
  if (content.size() > static_cast<size_t>(ClipboardPolicy::largestItem))
    return;
  std::string print = fingerprint(kind, content);
  std::string sealed = sealing::seal(key_.bytes(), content);

  Statement insert(database_, kInsert);
  insert.bindText(1, rawValue(kind));
  insert.bindText(2, std::string_view(print));
  insert.bindBlob(3, sealed);
  insert.bindText(4, sourceApp);
  insert.bindText(5, sourceName);
  insert.bind(6, secondsSince1970(now));
  insert.bind(7, secondsSince1970(now));
  insert.run();
}

std::vector<ClipboardItem> ClipboardStore::items(std::int32_t limit) {
  Statement list(database_, kList);
  list.bind(1, static_cast<std::int64_t>(limit));
  std::vector<ClipboardItem> items;
  while (list.step()) {
    auto rawKind = list.text(1);
    auto kind = rawKind ? clipboardKindFromRawValue(*rawKind) : std::nullopt;
    if (!kind)
      continue;
    std::string_view sealed = list.blob(2);
    if (sealed.empty())
      continue;
    // Rows sealed under another key (after the key was lost and replaced) or altered in the
    // file cannot be opened; they are left out and left in place.
    auto content = sealing::open(key_.bytes(), sealed);
    if (!content)
      continue;
    ClipboardItem item;
    item.id = list.integer(0);
    item.kind = *kind;
    item.content = std::move(*content);
    item.sourceApp = list.text(3);
    item.sourceName = list.text(4);
    item.createdAt = dateFromSecondsSince1970(list.real(5));
    item.lastUsedAt = dateFromSecondsSince1970(list.real(6));
    item.pinned = list.integer(7) != 0;
    items.push_back(std::move(item));
  }
  return items;
}

void ClipboardStore::setPinned(bool pinned, std::int64_t id) {
  Statement update(database_, "UPDATE items SET pinned = ? WHERE id = ?");
  update.bind(1, std::int64_t{pinned ? 1 : 0});
  update.bind(2, id);
  update.run();
}

void ClipboardStore::markUsed(std::int64_t id, Date now) {
  Statement update(database_, "UPDATE items SET last_used_at = ? WHERE id = ?");
  update.bind(1, secondsSince1970(now));
  update.bind(2, id);
  update.run();
}

void ClipboardStore::remove(std::int64_t id) {
  Statement remove(database_, "DELETE FROM items WHERE id = ?");
  remove.bind(1, id);
  remove.run();
}

void ClipboardStore::clear() {
  execute(database_, "DELETE FROM items WHERE pinned = 0; VACUUM;");
  // With a write-ahead log the rebuilt pages sit in the log until a checkpoint; move them into
  // the database file and empty the log, so the files on disk shrink now.
  execute(database_, "PRAGMA wal_checkpoint(TRUNCATE);");
}

void ClipboardStore::prune(double retention, Date now) {
  Statement prune(database_, "DELETE FROM items WHERE pinned = 0 AND last_used_at < ?");
  prune.bind(1, secondsSince1970(now) - retention);
  prune.run();
}

}  // namespace launcher
