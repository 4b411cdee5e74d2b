/*
 * Exercises the encrypted clipboard history from two sides: through the store's own interface, and
 * through a raw SQLite connection that reads or damages the rows beneath it. The fixture opens the
 * store on first use in a temporary folder, so a test can prepare the file beforehand, or close
 * the store and have the next call reopen it. Times are passed in explicitly, which makes order
 * and expiry exact. The sealing format is also checked by itself, against a published vector and
 * with OpenSSL directly.
 */
#include "Sources/LauncherCore/ClipboardStore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <thread>

#include "Sources/LauncherCore/ClipboardSealing.h"
#include "tests/support/TemporaryFolder.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// Each pair of digits gives one byte, so "cafe" becomes two bytes; an odd last digit is dropped.
std::string bytesFromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// 00 01 02 … 1f
std::string testKey(char first = 0) {
  // Another starting value gives a key that is also 32 bytes long but differs at every position:
  // 100 gives the bytes 100 to 131. Such a key is accepted by the store yet cannot open rows
  // sealed under the default one.
  std::string key;
  for (char c = 0; c < 32; ++c)
    key += static_cast<char>(first + c);
  return key;
}

// The quarter second is exact in binary, so a time that went through the database can be compared
// for equality, and a store that cut times to whole seconds would fail.
const Date kCopiedAt = dateFromSecondsSince1970(1'765'929'600.25);

// A second, independent connection to the store's file, for looking at and tampering with rows.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &database_) != SQLITE_OK)
      throw std::runtime_error("open raw database");
  }
  ~RawDatabase() { sqlite3_close(database_); }

  void execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // SQLite allocated the message, so it is copied before being freed and the copy goes into
      // the exception.
      std::string text = message;
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }

  // Column values of the first row of the query, as text (blobs as raw bytes, NULL as "NULL").
  std::vector<std::string> row(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(database_));
    std::vector<std::string> values;
    // A query without a result leaves the list empty, so callers that use at() get an exception
    // and not a stray read.
    if (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
          values.push_back("NULL");
        } else {
          // SQLite turns numbers into text when they are asked for as a blob, which is why tests
          // compare a flag with "0" and parse times with stod. The length must be asked for after
          // this call, as the conversion determines it. An empty blob comes back as a null
          // pointer, hence the fallback to "".
          const char* value = static_cast<const char*>(sqlite3_column_blob(statement, i));
          values.emplace_back(value ? value : "", sqlite3_column_bytes(statement, i));
        }
      }
    }
    sqlite3_finalize(statement);
    return values;
  }

  // Counts rows in the table, including those that the store leaves out of its listings.
  long count() { return std::stol(row("SELECT count(*) FROM items").at(0)); }

 private:
  sqlite3* database_ = nullptr;
};

class ClipboardStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return folder_ / "clipboard.sqlite"; }
  // Opening is put off until the first call, and after store_.reset() the next call opens the same
  // file again under the same key.
  ClipboardStore& store() {
    if (!store_)
      store_ = std::make_unique<ClipboardStore>(path(), testKey());
    return *store_;
  }
  void addText(const std::string& text, Date when) {
    store().add(ClipboardKind::text, text, std::nullopt, std::nullopt, when);
  }
  std::vector<std::string> listedTexts(std::int32_t limit = 500) {
    std::vector<std::string> texts;
    for (const ClipboardItem& item : store().items(limit))
      texts.push_back(item.text());
    return texts;
  }

  // Members are destroyed in reverse order, so the store closes its database before the folder
  // object goes. Keep this order.
  testsupport::TemporaryFolder folder_;
  std::unique_ptr<ClipboardStore> store_;
};

TEST_F(ClipboardStoreTest, RefusesKeysThatAreNotExactly32Bytes) {
  for (size_t length : {0, 1, 16, 31, 33, 64}) {
    SCOPED_TRACE(length);
    try {
      ClipboardStore refused(path(), std::string(length, 'k'));
      FAIL() << "a key of " << length << " bytes was accepted";
    } catch (const ClipboardStoreError& error) {
      EXPECT_EQ(error.kind(), ClipboardStoreError::Kind::open);
      EXPECT_NE(error.message().find("32 bytes"), std::string::npos) << error.what();
    }
    // The key has to be checked before the database is opened, or a refused key would leave a file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(path()));
  }
}

TEST_F(ClipboardStoreTest, TheFileIsPrivateFromTheStartAndAfterReopening) {
  store();
  struct stat info {};
  ASSERT_EQ(stat(path().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the nine permission bits. This check comes before
  // any content is added, so the file may not start out wider and be narrowed later.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  addText("kept", kCopiedAt);
  // The journal files beside the database hold content too.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
  // The mode is loosened while the store is closed; opening an existing file must therefore
  // tighten it too, not just creating one.
  store_.reset();
  chmod(path().c_str(), 0644);
  EXPECT_EQ(listedTexts(), std::vector<std::string>{"kept"});  // reopens
  ASSERT_EQ(stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ClipboardStoreTest, OpenFailuresCarrySQLitesMessage) {
  // Three causes of failure follow: a folder in the database's place, a parent folder that does
  // not exist, and a file with foreign content.
  std::filesystem::create_directory(folder_ / "folder");
  EXPECT_THROW(ClipboardStore(folder_ / "folder", testKey()), ClipboardStoreError);

  try {
    ClipboardStore(folder_ / "missing" / "clipboard.sqlite", testKey());
    FAIL() << "opened a store in a missing folder";
  } catch (const ClipboardStoreError& error) {
    EXPECT_EQ(error.kind(), ClipboardStoreError::Kind::open);
    EXPECT_NE(error.message().find("No such file or directory"), std::string::npos) << error.what();
  }

  // The file must not be empty, because SQLite takes an empty file for a new database.
  std::ofstream(path()) << std::string(4096, 'x');
  try {
    ClipboardStore notADatabase(path(), testKey());
    FAIL() << "opened a file that is not a database";
  } catch (const ClipboardStoreError& error) {
    EXPECT_NE(error.message().find("not a database"), std::string::npos) << error.what();
  }
}

TEST_F(ClipboardStoreTest, LaterStatementFailuresAreQueryErrors) {
  store();
  // The table goes away through a second connection while the store stays open, so the failure
  // arises in a statement and must be reported as a query error, not an open error.
  RawDatabase(path()).execute("DROP TABLE items");
  try {
    store().items(10);
    FAIL() << "listed a dropped table";
  } catch (const ClipboardStoreError& error) {
    EXPECT_EQ(error.kind(), ClipboardStoreError::Kind::query);
    EXPECT_NE(error.message().find("no such table: items"), std::string::npos) << error.what();
  }
  // Adding and pruning must report the failure as well, not swallow it.
  EXPECT_THROW(addText("x", kCopiedAt), ClipboardStoreError);
  EXPECT_THROW(store().prune(1, kCopiedAt), ClipboardStoreError);
}

TEST(ClipboardSealingTest, MatchesAKnownAesGcmVector) {
  // AES-256-GCM, 96-bit IV, no additional data (McGrew and Viega's GCM test case 15).
  const std::string key =
      bytesFromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string nonce = bytesFromHex("cafebabefacedbaddecaf888");
  const std::string plaintext = bytesFromHex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  const std::string ciphertext = bytesFromHex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");
  const std::string tag = bytesFromHex("b094dac5d93471bdec1a502270e3cc6c");

  std::string box = sealing::sealWithNonce(key, nonce, plaintext);
  // The box is 12 bytes of nonce, 64 of ciphertext and 16 of tag, 92 in all.
  EXPECT_EQ(box, nonce + ciphertext + tag);
  EXPECT_EQ(sealing::open(key, box), plaintext);

  std::string altered = box;
  // Offset 20 lies past the nonce, in the ninth byte of the ciphertext; one flipped bit there must
  // make the tag check fail.
  altered[20] ^= 1;
  EXPECT_EQ(sealing::open(key, altered), std::nullopt);
  EXPECT_EQ(sealing::open(testKey(), box), std::nullopt);
  // A box needs at least 12 + 16 = 28 bytes, so 27 must be refused before any part is cut out of
  // it.
  EXPECT_EQ(sealing::open(key, box.substr(0, 27)), std::nullopt);
  EXPECT_EQ(sealing::open(key, sealing::seal(key, "")), "");  // empty content still authenticates
}

TEST_F(ClipboardStoreTest, RowsHoldTheSealedContentAndAKeyedFingerprint) {
  // The ids used in the queries below, 1 to 3, follow the order of these calls.
  store().add(ClipboardKind::text, "0123456789", std::nullopt, std::nullopt, kCopiedAt);
  store().add(ClipboardKind::files, "hello", "org.gnome.Nautilus", "Files", kCopiedAt);
  store().add(ClipboardKind::text, "hello", std::nullopt, std::nullopt, kCopiedAt);

  RawDatabase raw(path());
  auto row = raw.row(
      "SELECT kind, fingerprint, sealed, source_app, source_name, created_at, last_used_at, "
      "pinned FROM items WHERE id = 1");
  ASSERT_EQ(row.size(), 8u);
  EXPECT_EQ(row[0], "text");
  // SHA-256 gives 32 bytes, written as 64 lowercase hex digits.
  EXPECT_EQ(row[1].size(), 64u);
  EXPECT_EQ(row[1].find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(row[3], "NULL");
  EXPECT_EQ(row[4], "NULL");
  EXPECT_EQ(std::stod(row[5]), secondsSince1970(kCopiedAt));
  EXPECT_EQ(row[7], "0");

  // nonce ‖ ciphertext ‖ tag, opened here with OpenSSL directly.
  const std::string& sealed = row[2];
  // GCM keeps the content's length, so 10 bytes of text grow only by the nonce (12) and the tag
  // (16), to 38.
  ASSERT_EQ(sealed.size(), 10u + 28u);
  EXPECT_EQ(sealed.find("0123456789"), std::string::npos);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::string key = testKey();
  // The nonce is the first 12 bytes, which is OpenSSL's default length for GCM, so no length has
  // to be set.
  ASSERT_EQ(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), bytes),
            1);
  unsigned char plain[10];
  int length = 0;
  ASSERT_EQ(EVP_DecryptUpdate(context.get(), plain, &length, bytes + 12, 10), 1);
  // The tag starts after 12 bytes of nonce and 10 of ciphertext.
  std::string tag = sealed.substr(22);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  // The final step compares the tag, which must be set before it; the result is 1 only if the
  // content is authentic.
  ASSERT_EQ(EVP_DecryptFinal_ex(context.get(), plain + length, &length), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 10), "0123456789");

  // HMAC-SHA256 of kind ‖ content under the key (values computed with `openssl dgst -mac HMAC`).
  auto files = raw.row("SELECT fingerprint, source_app, source_name FROM items WHERE id = 2");
  EXPECT_EQ(files[0], "024cb6cb35835dea3edba0d07029b205aca187144b26474fe56755840432d0ff");
  EXPECT_EQ(files[1], "org.gnome.Nautilus");
  EXPECT_EQ(files[2], "Files");
  // Rows 2 and 3 both hold "hello", and their fingerprints differ because the kind is part of what
  // is hashed.
  EXPECT_EQ(raw.row("SELECT fingerprint FROM items WHERE id = 3")[0],
            "9e6d9e89209cc6b36bcab5d19b5ed5456fa3fbc6db8f6d2e8efdc963c9d147c3");
}

TEST_F(ClipboardStoreTest, TheSameContentRefreshesItsItemInsteadOfAddingOne) {
  store().add(ClipboardKind::text, "secret", "org.gnome.gedit", "Text Editor", kCopiedAt);
  auto first = store().items(10).at(0);
  store().setPinned(true, first.id);
  // The repeat names another application and comes a minute later. Only the time of last use may
  // change; the id, creation time, source and pin stay those of the first copy.
  store().add(ClipboardKind::text, "secret", "org.kde.kate", "Kate", kCopiedAt + 60s);

  auto items = store().items(10);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, first.id);
  EXPECT_EQ(items[0].createdAt, kCopiedAt);
  EXPECT_EQ(items[0].lastUsedAt, kCopiedAt + 60s);
  EXPECT_EQ(items[0].sourceApp, "org.gnome.gedit");
  EXPECT_EQ(items[0].sourceName, "Text Editor");
  EXPECT_TRUE(items[0].pinned);
  RawDatabase raw(path());
  EXPECT_EQ(raw.count(), 1);

  // The same bytes as another kind are another item.
  store().add(ClipboardKind::files, "secret", std::nullopt, std::nullopt, kCopiedAt);
  EXPECT_EQ(raw.count(), 2);
}

TEST_F(ClipboardStoreTest, ContentSizeBounds) {
  struct Case {
    size_t size;
    bool stored;
  };
  // Both ends of the range from 1 to 20,000,000 bytes are tested together with the nearest size
  // outside it.
  for (const Case& row :
       {Case{0, false}, Case{1, true}, Case{20'000'000, true}, Case{20'000'001, false}}) {
    SCOPED_TRACE(row.size);
    std::string content(row.size, 'a');
    if (!content.empty())
      content[0] = 'b';  // never the same content as another row
    // Content outside the range is ignored without an exception, so the listing below has to show
    // whether it was kept.
    EXPECT_NO_THROW(
        store().add(ClipboardKind::image, content, std::nullopt, std::nullopt, kCopiedAt));
    bool found = false;
    for (const ClipboardItem& item : store().items(10))
      found = found || item.content == content;
    EXPECT_EQ(found, row.stored);
  }
  // Exactly the two sizes within the range have left rows.
  EXPECT_EQ(RawDatabase(path()).count(), 2);
}

TEST_F(ClipboardStoreTest, ListsPinnedFirstThenMostRecentlyUsed) {
  addText("old", kCopiedAt);
  addText("pinned old", kCopiedAt + 1s);
  addText("new", kCopiedAt + 2s);
  addText("pinned new", kCopiedAt + 3s);
  addText("middle", kCopiedAt + 4s);
  for (const ClipboardItem& item : store().items(10)) {
    if (item.text().starts_with("pinned"))
      store().setPinned(true, item.id);
  }
  // After the pinning the order is "pinned new", "pinned old", "middle", "new", "old", so the last
  // item is "old".
  store().markUsed(store().items(10).back().id, kCopiedAt + 10s);  // "old" becomes the newest

  EXPECT_EQ(listedTexts(),
            (std::vector<std::string>{"pinned new", "pinned old", "old", "middle", "new"}));
  EXPECT_EQ(listedTexts(1), std::vector<std::string>{"pinned new"});
  EXPECT_EQ(listedTexts(0), std::vector<std::string>{});

  auto unpinned = store().items(1).at(0);
  store().setPinned(false, unpinned.id);
  // Without its pin, "pinned new" ranks by its use at 3 s, behind "old" at 10 s and "middle" at 4
  // s, so it is not among the first two.
  EXPECT_EQ(listedTexts(2), (std::vector<std::string>{"pinned old", "old"}));
}

// The listing's connection is opened on a worker, possibly after the store that made the opener
// has closed: the opener must carry its own path and key.
TEST_F(ClipboardStoreTest,
       AnOpenerMadeEarlierOpensTheSameHistoryOnAnotherThreadAfterTheStoreIsGone) {
  addText("first", kCopiedAt);
  addText("second", kCopiedAt + 1s);
  const ClipboardStore::Opener opener = store().anotherOpener();
  // Closing the store before the worker starts proves that the opener needs nothing from it.
  store_.reset();

  std::vector<std::string> texts;
  std::thread worker([&] {
    auto other = opener();
    other->add(ClipboardKind::text, "from the worker", std::nullopt, std::nullopt, kCopiedAt + 2s);
    for (const ClipboardItem& item : other->items(10))
      texts.push_back(item.text());
  });
  // The worker writes to texts by reference, so it must be joined before texts is read.
  worker.join();
  EXPECT_EQ(texts, (std::vector<std::string>{"from the worker", "second", "first"}));
  EXPECT_EQ(listedTexts(), texts);  // under the same key, in the same file
}

TEST_F(ClipboardStoreTest, RowsThatCannotBeReadAreSkippedButCountAndStay) {
  addText("readable", kCopiedAt);
  // A row sealed under another key, newer than the readable one.
  ClipboardStore(path(), testKey(100))
      .add(ClipboardKind::text, "foreign", std::nullopt, std::nullopt, kCopiedAt + 5s);
  RawDatabase raw(path());
  // Each row is unreadable in its own way: an unknown kind, no sealed bytes at all, and two bytes
  // where a nonce and tag alone take 28. None may make the listing throw.
  raw.execute(
      "INSERT INTO items (kind, fingerprint, sealed, created_at, last_used_at) VALUES "
      "('sound', 'f1', x'00', 1, 1), ('text', 'f2', x'', 2, 2), ('text', 'f3', x'0102', 3, 3)");

  EXPECT_EQ(listedTexts(), std::vector<std::string>{"readable"});
  EXPECT_EQ(listedTexts(1), std::vector<std::string>{});  // the foreign row took the one place
  // The readable row, the foreign one and the three damaged ones are all still in the table;
  // listing does not delete what it skips.
  EXPECT_EQ(raw.count(), 5);
}

TEST_F(ClipboardStoreTest, UpdatesAndDeletesByIdAndIgnoreUnknownIds) {
  addText("one", kCopiedAt);
  addText("two", kCopiedAt + 1s);
  auto items = store().items(10);
  // The newest item comes first, so index 0 is "two".
  std::int64_t two = items.at(0).id, one = items.at(1).id;

  store().markUsed(one, kCopiedAt + 5s);
  // Being marked as used also moves "one" to the front, where a limit of 1 finds it.
  EXPECT_EQ(store().items(1).at(0).lastUsedAt, kCopiedAt + 5s);
  store().remove(one);
  EXPECT_EQ(listedTexts(), std::vector<std::string>{"two"});

  // No item has the id 999. An unknown id is no error, since the item may have been removed in the
  // meantime, and the remaining item must stay untouched.
  EXPECT_NO_THROW(store().setPinned(true, 999));
  EXPECT_NO_THROW(store().markUsed(999, kCopiedAt));
  EXPECT_NO_THROW(store().remove(999));
  EXPECT_EQ(store().items(10).at(0).id, two);
  EXPECT_FALSE(store().items(10).at(0).pinned);
}

TEST_F(ClipboardStoreTest, ClearKeepsPinnedItemsAndCompactsTheFile) {
  // Each round uses another letter, 'a' to 't'; equal content would merge into one item and the
  // file would never reach about 2 MB.
  for (int i = 0; i < 20; ++i)
    store().add(ClipboardKind::image, std::string(100'000, 'a' + i), std::nullopt, std::nullopt,
                kCopiedAt);
  addText("pinned", kCopiedAt + 1s);
  // Its time is one second later than the images', so the text is the first item listed.
  store().setPinned(true, store().items(1).at(0).id);
  // All files in the folder are summed, because SQLite's journal files can hold much of the data
  // and would otherwise hide growth or shrinkage.
  auto filesSize = [&] {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      total += entry.file_size();
    return total;
  };
  auto before = filesSize();

  store().clear();
  ASSERT_EQ(store().items(500).size(), 1u);
  EXPECT_EQ(store().items(1).at(0).text(), "pinned");
  EXPECT_TRUE(store().items(1).at(0).pinned);
  // Deleting rows alone leaves free pages inside an SQLite file, so a drop below a quarter
  // requires that the space is really given back.
  EXPECT_LT(filesSize(), before / 4);
}

TEST_F(ClipboardStoreTest, PruneRemovesUnpinnedItemsUsedBeforeTheCutOff) {
  const double ninetyDays = 90 * 86'400.0;
  addText("91 days", kCopiedAt - 91 * 24h);
  // An item used exactly ninety days ago stays: only times strictly before the cut-off are
  // removed.
  addText("at the cut-off", kCopiedAt - std::chrono::duration<double>(ninetyDays));
  addText("yesterday", kCopiedAt - 24h);
  addText("pinned, 1000 days", kCopiedAt - 1000 * 24h);
  // The last item is the one with the oldest use, 1000 days ago; only its pin lets it survive.
  store().setPinned(true, store().items(10).back().id);

  store().prune(ninetyDays, kCopiedAt);
  EXPECT_EQ(listedTexts(),
            (std::vector<std::string>{"pinned, 1000 days", "yesterday", "at the cut-off"}));

  // As an integer count of clock ticks, 1e30 seconds would overflow 64 bits and could turn into a
  // cut-off that deletes everything.
  store().prune(1e30, kCopiedAt);  // a retention beyond any date removes nothing
  EXPECT_EQ(listedTexts().size(), 3u);
}

TEST(ClipboardItemTest, TextReplacesIllFormedUtf8) {
  ClipboardItem item;
  struct Case {
    std::string content, text;
  };
  // The literal is split after \xff because "b" is a hex digit and would be read as part of the
  // escape. The cut-off sequence e2 82 gives one replacement character, not two, and after the
  // stray c3 the "(" survives, as it is a character of its own.
  for (const Case& row : {Case{"", ""}, Case{"caf\xc3\xa9", "caf\u00e9"},
                          Case{"a\xff"
                               "b",
                               "a\ufffdb"},
                          Case{"\xe2\x82", "\ufffd"}, Case{"\xc3\x28", "\ufffd("}}) {
    item.content = row.content;
    EXPECT_EQ(item.text(), row.text);
  }
}

TEST(ClipboardKindTest, RawValues) {
  // These words are stored in the kind column, so changing one would make existing rows
  // unreadable.
  EXPECT_EQ(rawValue(ClipboardKind::text), "text");
  EXPECT_EQ(rawValue(ClipboardKind::image), "image");
  EXPECT_EQ(rawValue(ClipboardKind::files), "files");
  EXPECT_EQ(clipboardKindFromRawValue("files"), ClipboardKind::files);
  // The match is exact, including case, and an unknown word gives no kind rather than a default.
  EXPECT_EQ(clipboardKindFromRawValue("Text"), std::nullopt);
  EXPECT_EQ(clipboardKindFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace launcher
