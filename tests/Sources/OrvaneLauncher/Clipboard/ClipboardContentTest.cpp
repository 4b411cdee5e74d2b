/*
 * Table-driven checks of how raw clipboard bytes turn into a files item, and of which offered
 * targets are read and in what order. Each row goes through expectFiles, which decodes the text
 * under one Reading and compares the resulting kind and newline-joined paths. Only plain strings
 * are involved, so neither a watcher nor a clipboard owner is needed.
 */
#include "Sources/OrvaneLauncher/Clipboard/ClipboardContent.h"

#include <gtest/gtest.h>

namespace {

using launcher::ClipboardContent::decode;
using launcher::ClipboardContent::Reading;

// A clipboard text and the paths it names; nothing: no files item.
struct FilesCase {
  const char* list;
  std::optional<std::string> paths;
};

// A failed ASSERT_TRUE leaves only this helper: the remaining rows of the call are skipped, but
// the calling test goes on.
void expectFiles(const Reading& reading, std::initializer_list<FilesCase> cases) {
  for (const FilesCase& c : cases) {
    SCOPED_TRACE(c.list);
    auto decoded = decode(reading, c.list);
    if (!c.paths) {
      EXPECT_FALSE(decoded);
      continue;
    }
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->first, launcher::ClipboardKind::files);
    EXPECT_EQ(decoded->second, *c.paths);
  }
}

TEST(ClipboardContentTest, AUriListBecomesTheLocalPathsItNames) {
  expectFiles(Reading{"text/uri-list", Reading::As::files},
              {
                  {"file:///tmp/a\r\nfile:///tmp/b\r\n", "/tmp/a\n/tmp/b"},
                  {"file:///tmp/a\nfile:///tmp/b", "/tmp/a\n/tmp/b"},
                  {"# copied by a file manager\r\nfile:///tmp/with%20space", "/tmp/with space"},
                  {"file://localhost/tmp/here", "/tmp/here"},
                  {"https://example.com/page\r\nfile:///tmp/local", "/tmp/local"},
                  {"file://elsewhere/tmp/remote\r\nsmb://server/share", std::nullopt},
                  {"", std::nullopt},
              });
}

TEST(ClipboardContentTest, AFileManagersCopiedFilesListIsReadAsFilesWhenThereIsNoUriList) {
  using launcher::ClipboardContent::readingOrder;
  // Three targets are offered but two readings come back, because TARGETS carries no content. The
  // file list stands before the text, so a copied file is not mistaken for its name.
  const std::vector<Reading> nautilus =
      readingOrder({"TARGETS", "x-special/gnome-copied-files", "UTF8_STRING"});
  ASSERT_EQ(nautilus.size(), 2u);
  EXPECT_EQ(nautilus[0].target, "x-special/gnome-copied-files");
  EXPECT_EQ(nautilus[0].as, Reading::As::gnomeFiles);
  EXPECT_EQ(nautilus[1].as, Reading::As::text);
  // With a URI list as well, the URI list is read.
  EXPECT_EQ(readingOrder({"x-special/gnome-copied-files", "text/uri-list"}).front().target,
            "text/uri-list");

  // The first line must be an action, copy or cut; with another word or none the whole list is
  // refused, even if valid URIs follow.
  expectFiles(Reading{"x-special/gnome-copied-files", Reading::As::gnomeFiles},
              {
                  {"copy\nfile:///tmp/a%20b\nfile:///tmp/c", "/tmp/a b\n/tmp/c"},
                  {"cut\nfile:///tmp/moved\n", "/tmp/moved"},
                  {"copy\n", std::nullopt},
                  {"file:///tmp/no-action-line", std::nullopt},
                  {"link\nfile:///tmp/a", std::nullopt},
              });
}

}  // namespace
