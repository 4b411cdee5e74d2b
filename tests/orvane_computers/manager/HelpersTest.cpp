/*
 * Checks the helpers behind starting a computer: merging environment lists, reading the user text,
 * appending to a bounded log and parsing a bind. The first two and the last are tables of input
 * and expected result, while the log tests write real files in a temporary folder. A closing test
 * goes through the manager to see when a computer can be the target of an exec.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ManagerFixture.h"
#include "orvane_computers/ComputerSetup.h"
#include "orvane_computers/FileWriter.h"
#include "runtime/Error.h"
#include "tests/support/FileContents.h"

using namespace computers;

using Lists = std::vector<std::vector<std::string>>;
using Entries = std::vector<std::string>;

TEST(MergeEnvironment, KeepsTheFirstPositionAndTheLastText) {
  struct Case {
    Lists lists;
    Entries merged;
  };
  // Later lists win, but an entry stays where its key first appeared. In the last case A takes the
  // first place with A=1, is overwritten by A=2 and then A=3, and so still stands before B=1.
  std::vector<Case> cases = {
      {{{"A=1", "B=2"}, {"B=3", "C=4"}}, {"A=1", "B=3", "C=4"}},
      {{{"PATH=/usr/bin", "HOME=/root"}, {"HOME=/home/u", "X=1"}},
       {"PATH=/usr/bin", "HOME=/home/u", "X=1"}},
      {{{"A=B=C"}, {"A=D"}}, {"A=D"}},  // the key ends at the first "="
      {{{"=X", "X=1"}}, {"X=1"}},       // leading "=" are skipped
      {{{"A", "A=1"}}, {"A=1"}},        // no "=": the entry is its own key
      {{{"", "==", "="}}, {"="}},       // all of these have the empty key
      {{{}, {}}, {}},
      {{{"A=1", "A=2", "B=1", "A=3"}}, {"A=3", "B=1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mergeEnvironment(c.lists), c.merged);
  }
}

TEST(ParseUser, ReadsNumbersOrKeepsTheTextAsAName) {
  struct Case {
    std::string text;
    uint32_t uid;
    uint32_t gid;
    std::string username;
  };
  // A first piece that fits in 32 bits is the uid, and also the gid unless the second piece is a
  // number too: "1000:staff" gives 1000 and 1000. Otherwise the whole text becomes the name and
  // both numbers stay 0, as for 4294967296, which is one more than the largest uid. A third piece
  // is ignored.
  std::vector<Case> cases = {
      {"1000", 1000, 1000, ""},
      {"1000:50", 1000, 50, ""},
      {"1000:staff", 1000, 1000, ""},
      {"0:0", 0, 0, ""},
      {"65535:65535", 65535, 65535, ""},
      {"4294967295", 4294967295u, 4294967295u, ""},
      {"4294967296", 0, 0, "4294967296"},
      {"alice", 0, 0, "alice"},
      {"alice:staff", 0, 0, "alice:staff"},
      {"", 0, 0, ""},
      {":::", 0, 0, ":::"},
      {"::7", 7, 7, ""},  // empty pieces are dropped
      {"+5", 5, 5, ""},
      {"-0", 0, 0, ""},
      {"-1", 0, 0, "-1"},
      {"12a", 0, 0, "12a"},
      {"5:-0", 5, 0, ""},
      {"1:2:3", 1, 2, ""},
  };
  for (const Case& c : cases) {
    runtime::ProcessUser user = parseUser(c.text);
    EXPECT_EQ(user.uid, c.uid) << c.text;
    EXPECT_EQ(user.gid, c.gid) << c.text;
    EXPECT_EQ(user.username, c.username) << c.text;
    EXPECT_FALSE(user.umask);
    EXPECT_TRUE(user.additionalGroups.empty());
  }
}

TEST(OpenAppending, CreatesTheFileAndAppendsAfterEarlierRuns) {
  testsupport::TemporaryFolder temporary("open-appending");
  const std::filesystem::path& folder = temporary.path();
  std::filesystem::path file = folder / "c.log";
  {
    // The block ends the first writer's life before the file is opened again, as a later run would
    // do.
    auto writer = FileWriter::openAppending(file);
    writer->write("one\n");
    writer->close();  // the other stream still writes after one closes
    writer->write("two\n");
  }
  FileWriter::openAppending(file)->write("three\n");
  EXPECT_EQ(testsupport::readFile(file), "one\ntwo\nthree\n");
  // The mask leaves out the other mode bits; the log must be readable and writable by its owner
  // alone.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  try {
    FileWriter::openAppending(folder / "missing" / "c.log");
    ADD_FAILURE() << "opening in a missing folder should fail";
  } catch (const runtime::Error& error) {
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
}

TEST(OpenAppending, KeepsTheLogToItsBoundWithOneEarlierFile) {
  testsupport::TemporaryFolder temporary("open-appending");
  std::filesystem::path file = temporary.path() / "c.log";
  std::filesystem::path earlier = temporary.path() / "c.log.1";
  std::ofstream(file) << "earlier run\n";  // 12 bytes from a run before
  // The earlier 12 bytes plus a and b make 32. Block c would make 42, over the bound of 40, so the
  // file moves to c.log.1 and c starts a new one. Blocks c to f fill exactly 40, which is allowed;
  // g moves the file again, replacing the first c.log.1, and g to j make 40 once more.
  auto writer = FileWriter::openAppending(file, 40);
  for (char block : std::string("abcdefghij"))
    writer->write(std::string(9, block) + "\n");  // 10 bytes each

  // The oldest output went first; nothing is over the bound, and no block was cut.
  EXPECT_EQ(testsupport::readFile(earlier), "ccccccccc\nddddddddd\neeeeeeeee\nfffffffff\n");
  EXPECT_EQ(testsupport::readFile(file), "ggggggggg\nhhhhhhhhh\niiiiiiiii\njjjjjjjjj\n");
  for (const auto& path : {file, earlier}) {
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << path;
  }
  // A new run (a new writer) goes on where the last one left off.
  FileWriter::openAppending(file, 40)->write(std::string(25, 'k'));
  // The new writer counted the 40 bytes already in the file: 25 more would make 65, so it moved
  // the file before writing.
  EXPECT_EQ(testsupport::readFile(earlier), "ggggggggg\nhhhhhhhhh\niiiiiiiii\njjjjjjjjj\n");
  EXPECT_EQ(testsupport::readFile(file), std::string(25, 'k'));
}

TEST(ParseBind, AModeOtherThanRwNeverWidensAccess) {
  // Records made before the service refused unknown modes may still hold one.
  const std::pair<std::string, bool> cases[] = {
      {"/a:/b", false},     {"/a:/b:rw", false},      {"/a:/b:ro", true},
      {"/a:/b:RO", true},   {"/a:/b:readonly", true}, {"/a:/b:ro,noexec", true},
      {"/a:/b:ro:x", true}, {"/a:/b:rw:extra", true},
  };
  // A bind is writable when the mode is absent or is rw. Whatever else stands there gives
  // read-only, even "rw:extra", which begins with rw.
  for (const auto& [bind, readOnly] : cases) {
    auto share = parseBind(bind);
    ASSERT_TRUE(share) << bind;
    EXPECT_EQ(share->readOnly, readOnly) << bind;
    EXPECT_EQ(share->source, "/a") << bind;
  }
}

TEST_F(ManagerTest, ExecTargetOfAStoppedComputerIs409EvenAfterARun) {
  run([&]() -> asio::awaitable<void> {
    ComputerSpec request;
    request.env = std::vector<std::string>{"A=1"};
    const std::string id = co_await createComputer(request);
    co_await expectServiceError(computers->execTarget(id), 409, "computer is not running");
    co_await computers->startComputer(id);
    ExecTarget target = co_await computers->execTarget(id);
    // The list holds the entry from the create request and nothing else.
    EXPECT_EQ(target.environment, Entries{"A=1"});
    co_await computers->stopComputer(id);
    co_await expectServiceError(computers->execTarget(id), 409, "computer is not running");
    co_await expectServiceError(computers->execTarget(""), 404, "no such computer ");
  });
}
