/*
 * Checks the launcher's log file: the form of a line, the file's permissions, the size at which it
 * starts over, and a folder that does not exist. Each test writes into its own temporary folder
 * and reads the file back as a whole.
 */
#include "Sources/OrvaneLauncher/Services/LauncherLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using launcher::LauncherLog::write;

const std::regex timestamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

TEST(LauncherLog, TheFirstLineCreatesAPrivateFile) {
  testsupport::TemporaryFolder folder;
  const auto file = folder / "launcher.log";
  write(file, "hot key pressed");
  // An empty message still gets its stamp and a space, and a line break inside a message is
  // written as it is, so the second half has no stamp.
  write(file, "");
  write(file, "two\nlines");

  const auto text = testsupport::readFile(file);
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ";
  const std::regex expected(stamp + " hot key pressed\n" + stamp + " \n" + stamp + " two\nlines\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(LauncherLog, AFileLargerThan200000BytesStartsAfresh) {
  struct Case {
    size_t sizeBefore;
    bool kept;
  };
  // The size before the write decides: 200000 bytes are kept and the line goes after them, one
  // byte more and only the new line remains.
  for (const auto& [sizeBefore, kept] : {Case{200000, true}, Case{200001, false}}) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "launcher.log";
    const std::string before(sizeBefore, 'x');
    std::ofstream(file, std::ios::binary) << before;
    write(file, "new line");

    const auto text = testsupport::readFile(file);
    const auto newLine = text.substr(kept ? sizeBefore : 0);
    EXPECT_EQ(text.size(), (kept ? sizeBefore : 0) + newLine.size()) << sizeBefore;
    EXPECT_EQ(text.compare(0, kept ? sizeBefore : 0, before, 0, kept ? sizeBefore : 0), 0);
    // The stamp has 20 characters, 10 for the date, T, 8 for the time and Z, so the message begins
    // at index 20 with its space.
    EXPECT_TRUE(std::regex_match(newLine.substr(0, 20), timestamp)) << sizeBefore;
    EXPECT_EQ(newLine.substr(20), " new line\n") << sizeBefore;
  }
}

TEST(LauncherLog, AMissingFolderLosesTheLineQuietly) {
  testsupport::TemporaryFolder folder;
  write(folder / "missing" / "launcher.log", "lost");
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

}  // namespace
