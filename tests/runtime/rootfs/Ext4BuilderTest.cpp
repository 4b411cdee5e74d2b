#include "runtime/rootfs/Ext4Builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "Ext4Inspector.h"
#include "GzipMember.h"
#include "TarLayerWriter.h"
#include "runtime/Error.h"
#include "tests/support/FileContents.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using rootfs_test::Compression;
using rootfs_test::Ext4Inspector;
using rootfs_test::gzipMember;
using rootfs_test::TarLayerWriter;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr uint64_t testSize = 64ull << 20;

using testsupport::readFile;

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Ext4BuilderTest : public ::testing::Test {
 protected:
  runtime::Layer layer(const std::string& name, const std::string& mediaType =
                                                    "application/vnd.oci.image.layer.v1.tar+gzip") {
    return {folder_ / name, mediaType, "sha256:" + name};
  }

  // Builds from the given layers and checks that e2fsck finds nothing to mend.
  Ext4Inspector build(const std::vector<runtime::Layer>& layers, uint64_t size = testSize) {
    std::filesystem::path image = folder_ / "rootfs.ext4";
    runtime::buildExt4(image, size, layers);
    Ext4Inspector inspector(image);
    auto checked = inspector.check();
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    return inspector;
  }

  testsupport::TemporaryFolder temporary_{"ext4-test"};
  const std::filesystem::path folder_ = temporary_.path();
};

TEST_F(Ext4BuilderTest, KeepsEveryKindOfEntryWithItsAttributes) {
  const std::string longTarget = "/usr/lib/x86_64-linux-gnu/" + std::string(80, 't') + "/target";
  {
    TarLayerWriter writer(folder_ / "one");
    writer.folder("etc", {.mode = 0751, .uid = 7, .gid = 8, .mtime = 1600000000, .xattrs = {}});
    writer.file("etc/hostname", "box\n",
                {.mode = 0640, .uid = 1000, .gid = 1001, .mtime = 1650000000, .xattrs = {}});
    writer.file("usr/bin/sudo", "#!/bin/true\n",
                {.mode = 04755, .uid = 0, .gid = 0, .mtime = 1, .xattrs = {}});
    writer.file("usr/bin/wall", "x", {.mode = 02755, .uid = 0, .gid = 5, .mtime = 1, .xattrs = {}});
    writer.folder("tmp", {.mode = 01777, .uid = 0, .gid = 0, .mtime = 1, .xattrs = {}});
    writer.file("usr/bin/ping", "ping",
                {.mode = 0755,
                 .uid = 0,
                 .gid = 0,
                 .mtime = 1,
                 .xattrs = {{"security.capability", std::string("\x01\x00\x00\x02\x00\x20\x00\x00"
                                                                "\x00\x00\x00\x00\x00\x00\x00\x00"
                                                                "\x00\x00\x00\x00",
                                                                20)},
                            {"user.comment", "pings"},
                            {"unknown.namespace", "dropped"},
                            {"trusted.big", std::string(600, 'b')}}});
    writer.symlink("etc/localtime", "/usr/share/zoneinfo/UTC");
    writer.symlink("long", longTarget);
    writer.hardlink("usr/bin/sudoedit", "usr/bin/sudo");
    writer.special("dev/null", 'c', 1, 3,
                   {.mode = 0666, .uid = 0, .gid = 0, .mtime = 1, .xattrs = {}});
    writer.special("dev/sda1", 'b', 8, 1,
                   {.mode = 0660, .uid = 0, .gid = 6, .mtime = 1, .xattrs = {}});
    writer.special("dev/wide", 'c', 300, 70000);
    writer.special("run/fifo", 'p', 0, 0,
                   {.mode = 0600, .uid = 0, .gid = 0, .mtime = 1, .xattrs = {}});
    writer.file("uid/high", "",
                {.mode = 0600, .uid = 100000, .gid = 200000, .mtime = 1, .xattrs = {}});
  }
  auto image = build({layer("one")});

  struct Expected {
    std::string path;
    std::string type;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
  };
  const std::vector<Expected> table = {
      {"/etc", "directory", 0751, 7, 8},
      {"/etc/hostname", "regular", 0640, 1000, 1001},
      {"/usr/bin/sudo", "regular", 04755, 0, 0},
      {"/usr/bin/wall", "regular", 02755, 0, 5},
      {"/tmp", "directory", 01777, 0, 0},
      {"/etc/localtime", "symlink", 0777, 0, 0},
      {"/dev/null", "character special", 0666, 0, 0},
      {"/dev/sda1", "block special", 0660, 0, 6},
      {"/run/fifo", "FIFO", 0600, 0, 0},
      {"/uid/high", "regular", 0600, 100000, 200000},
  };
  for (const Expected& expected : table) {
    SCOPED_TRACE(expected.path);
    auto report = image.stat(expected.path);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, expected.type);
    EXPECT_EQ(report->mode, expected.mode);
    EXPECT_EQ(report->uid, expected.uid);
    EXPECT_EQ(report->gid, expected.gid);
  }
  EXPECT_EQ(image.stat("/etc")->mtime, 1600000000);
  EXPECT_EQ(image.stat("/etc/hostname")->mtime, 1650000000);
  EXPECT_EQ(image.content("/etc/hostname"), "box\n");
  EXPECT_EQ(image.content("/usr/bin/ping"), "ping");
  EXPECT_EQ(image.linkTarget("/etc/localtime"), "/usr/share/zoneinfo/UTC");
  EXPECT_EQ(image.linkTarget("/long"), longTarget);
  EXPECT_EQ(image.stat("/long")->size, longTarget.size());
  EXPECT_EQ(image.stat("/dev/null")->device, "1:3");
  EXPECT_EQ(image.stat("/dev/sda1")->device, "8:1");
  EXPECT_EQ(image.stat("/dev/wide")->device, "300:70000");

  auto sudo = image.stat("/usr/bin/sudo");
  auto sudoedit = image.stat("/usr/bin/sudoedit");
  EXPECT_EQ(sudo->inode, sudoedit->inode);
  EXPECT_EQ(sudo->links, 2u);

  auto attributes = image.extendedAttributes("/usr/bin/ping");
  EXPECT_EQ(attributes["user.comment"], "pings");
  EXPECT_EQ(attributes["security.capability"],
            "01 00 00 02 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_TRUE(attributes.contains("trusted.big"));
  EXPECT_FALSE(attributes.contains("unknown.namespace"));
  EXPECT_THAT(image.list("/"),
              UnorderedElementsAre("etc", "usr", "tmp", "long", "dev", "run", "uid", "lost+found"));
}

TEST_F(Ext4BuilderTest, WhiteoutsAndOpaqueFoldersHideLowerLayers) {
  {
    TarLayerWriter lower(folder_ / "lower");
    lower.file("a/gone", std::string(10000, 'g'),
               {.mode = 0644,
                .uid = 0,
                .gid = 0,
                .mtime = 1,
                .xattrs = {{"user.big", std::string(3000, 'x')}}});
    lower.file("a/stays", "stays");
    lower.file("b/deep/file", std::string(50000, 'd'));
    lower.file("c/old", "old");
    lower.file("c/sub/older", "older");
    lower.file("d/replaced", "lower");
    lower.file("e/folder-to-file/inside", "inside");
    lower.file("f/sub/lower-file", "lower");
    lower.file("f/lower-sibling", "lower");
  }
  {
    TarLayerWriter upper(folder_ / "upper", Compression::zstd);
    upper.file("a/.wh.gone", "");
    upper.file(".wh.b", "");
    upper.file("c/new-before-marker", "kept");
    upper.file("c/.wh..wh..opq", "");
    upper.file("c/new", "new");
    upper.file("d/replaced", "upper");
    upper.file("e/folder-to-file", "now a file");
    upper.file("x/.wh.never-existed", "");
    // A folder this layer writes again, before its parent turns opaque.
    upper.folder("f/sub");
    upper.file("f/sub/upper-file", "upper");
    upper.file("f/.wh..wh..opq", "");
  }
  auto image = build({layer("lower"), layer("upper")});
  EXPECT_THAT(image.list("/a"), UnorderedElementsAre("stays"));
  EXPECT_FALSE(image.stat("/b"));
  EXPECT_THAT(image.list("/c"), UnorderedElementsAre("new-before-marker", "new"));
  EXPECT_EQ(image.content("/d/replaced"), "upper");
  EXPECT_EQ(image.stat("/e/folder-to-file")->type, "regular");
  EXPECT_EQ(image.content("/e/folder-to-file"), "now a file");
  EXPECT_THAT(image.list("/x"), UnorderedElementsAre());
  EXPECT_THAT(image.list("/f"), UnorderedElementsAre("sub"));
  EXPECT_THAT(image.list("/f/sub"), UnorderedElementsAre("upper-file"));
}

TEST_F(Ext4BuilderTest, HardLinkToALowerLayerSurvivesTheOriginalsRemoval) {
  const std::string tool(20000, 'T');
  {
    TarLayerWriter one(folder_ / "one");
    one.file("bin/tool", tool, {.mode = 0755, .uid = 3, .gid = 4, .mtime = 1, .xattrs = {}});
  }
  {
    TarLayerWriter two(folder_ / "two");
    two.hardlink("bin/alias", "bin/tool");
    two.hardlink("bin/alias2", "./bin/../bin/tool");
  }
  {
    TarLayerWriter three(folder_ / "three");
    three.file("bin/.wh.tool", "");
  }
  auto twoLayers = build({layer("one"), layer("two")});
  EXPECT_EQ(twoLayers.stat("/bin/alias")->inode, twoLayers.stat("/bin/tool")->inode);
  EXPECT_EQ(twoLayers.stat("/bin/alias2")->inode, twoLayers.stat("/bin/tool")->inode);
  EXPECT_EQ(twoLayers.stat("/bin/tool")->links, 3u);

  auto threeLayers = build({layer("one"), layer("two"), layer("three")});
  EXPECT_FALSE(threeLayers.stat("/bin/tool"));
  auto alias = threeLayers.stat("/bin/alias");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->links, 2u);
  EXPECT_EQ(alias->uid, 3u);
  EXPECT_EQ(threeLayers.content("/bin/alias"), tool);
}

TEST_F(Ext4BuilderTest, PathsNeverLeaveTheRoot) {
  std::filesystem::path outside = folder_ / "outside";
  std::filesystem::create_directories(outside);
  {
    TarLayerWriter writer(folder_ / "evil");
    writer.file("../../escape-dots", "1");
    writer.file("/absolute", "2");
    writer.file("a/../../../b/climb", "3");
    writer.symlink("up", "../../../../");
    writer.file("up/through-relative-link", "4");
    writer.symlink("host", outside.string());
    writer.file("host/through-absolute-link", "5");
    writer.symlink("loop1", "loop2");
    writer.symlink("loop2", "loop1");
  }
  auto image = build({layer("evil")});
  EXPECT_EQ(image.content("/escape-dots"), "1");
  EXPECT_EQ(image.content("/absolute"), "2");
  EXPECT_EQ(image.content("/b/climb"), "3");
  EXPECT_EQ(image.content("/through-relative-link"), "4");
  EXPECT_EQ(image.content(outside.string() + "/through-absolute-link"), "5");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(folder_.parent_path() / "escape-dots"));

  {
    TarLayerWriter writer(folder_ / "loop");
    writer.symlink("loop1", "loop2");
    writer.symlink("loop2", "loop1");
    writer.file("loop1/file", "x");
  }
  try {
    runtime::buildExt4(folder_ / "loop.ext4", testSize, {layer("loop")});
    FAIL() << "a symbolic link loop was followed";
  } catch (const runtime::Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("unpack layer sha256:loop: loop1/file: Too many levels"));
  }
}

TEST_F(Ext4BuilderTest, LongNamesDeepPathsAndLargeFolders) {
  const std::string longName(255, 'n');
  std::string deep;
  for (int level = 0; level < 40; ++level)
    deep += std::string(200, 'a' + level % 26) + "/";
  {
    TarLayerWriter writer(folder_ / "long");
    writer.file("names/" + longName, "long name");
    writer.file(deep + "leaf", "deep");
    for (int index = 0; index < 3000; ++index) {
      writer.file("many/file-with-a-fairly-long-name-" + std::to_string(index), "");
    }
  }
  auto image = build({layer("long")});
  EXPECT_EQ(image.content("/names/" + longName), "long name");
  EXPECT_EQ(image.content("/" + deep + "leaf"), "deep");
  EXPECT_EQ(image.list("/many").size(), 3000u);
  EXPECT_GT(image.stat("/many")->size, 4096u * 10);

  for (const std::string& tooLong : {"names/" + longName + "x", longName + "x/file"}) {
    {
      TarLayerWriter writer(folder_ / "too-long");
      writer.file(tooLong, "");
    }
    try {
      runtime::buildExt4(folder_ / "too-long.ext4", testSize, {layer("too-long")});
      ADD_FAILURE() << "a name longer than 255 bytes was accepted";
    } catch (const runtime::Error& error) {
      EXPECT_THAT(error.what(), HasSubstr(tooLong + ": File name too long"));
    }
  }
}

TEST_F(Ext4BuilderTest, SparseFilesKeepTheirHoles) {
  const uint64_t size = 3ull << 30;
  std::vector<std::pair<uint64_t, std::string>> chunks;
  // More stretches than an inode holds directly, so that an extent tree is needed.
  for (int index = 0; index < 12; ++index) {
    chunks.emplace_back(uint64_t(index) * (256ull << 20) + 4096 * index + 100,
                        std::string(5000, static_cast<char>('A' + index)));
  }
  {
    TarLayerWriter writer(folder_ / "sparse");
    writer.sparseFile("var/disk.img", size, chunks);
    writer.file("zeros", std::string(1 << 20, '\0'));
  }
  auto image = build({layer("sparse")});
  auto report = image.stat("/var/disk.img");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->size, size);
  // Each stretch touches at most three 4 KiB blocks; the rest are holes.
  EXPECT_LE(report->blockCount, 12u * 3 * 8 + 8);
  std::string extents = image.debugfs("dump_extents /var/disk.img");
  EXPECT_THAT(extents, HasSubstr("Level Entries"));
  EXPECT_EQ(image.stat("/zeros")->size, 1u << 20);
  EXPECT_EQ(image.stat("/zeros")->blockCount, 0u);

  // The bytes land at their offsets: read back the file blocks of two stretches.
  for (int index : {0, 11}) {
    SCOPED_TRACE(index);
    uint64_t offset = chunks[index].first;
    std::string block = image.debugfs("bd -f /var/disk.img " + std::to_string(offset / 4096));
    EXPECT_THAT(block, HasSubstr(std::string(1, static_cast<char>('A' + index)) +
                                 std::string(15, static_cast<char>('A' + index))));
  }
}

TEST_F(Ext4BuilderTest, StretchesOfASparseFileLandByteForByte) {
  // Stretches that begin and end inside blocks, holes inside one block and across several, a run
  // of whole blocks that starts on a block and one that starts inside a block.
  struct Stretch {
    uint64_t offset;
    size_t size;
  };
  const std::vector<Stretch> stretches = {{100, 50},     {1000, 20}, {4090, 20}, {9000, 10000},
                                          {32768, 8192}, {45000, 3}, {49151, 2}};
  const uint64_t size = 64u << 10;
  std::string expected(size, '\0');
  std::vector<std::pair<uint64_t, std::string>> chunks;
  for (size_t index = 0; index < stretches.size(); ++index) {
    std::string bytes = testsupport::randomBytes(stretches[index].size, 40 + index);
    expected.replace(stretches[index].offset, bytes.size(), bytes);
    chunks.emplace_back(stretches[index].offset, bytes);
  }
  {
    TarLayerWriter writer(folder_ / "stretches");
    writer.sparseFile("disk.img", size, chunks);
  }
  auto image = build({layer("stretches")});
  EXPECT_TRUE(image.content("/disk.img") == expected) << "the file reads back differently";
  // Blocks 5 to 7 and 13 to 15 hold only zeros: they stay holes.
  EXPECT_EQ(image.stat("/disk.img")->blockCount, (16u - 6) * 8);
}

TEST_F(Ext4BuilderTest, CompressionsGiveTheSameTree) {
  for (Compression compression : {Compression::none, Compression::gzip, Compression::zstd}) {
    SCOPED_TRACE(static_cast<int>(compression));
    {
      TarLayerWriter writer(folder_ / "layer", compression);
      writer.file("etc/os-release", "ID=test\n");
      writer.symlink("bin", "usr/bin");
    }
    // An empty blob is an empty layer.
    std::ofstream(folder_ / "empty").close();
    auto image = build({layer("layer"), layer("empty")});
    EXPECT_EQ(image.content("/etc/os-release"), "ID=test\n");
    EXPECT_EQ(image.linkTarget("/bin"), "usr/bin");
  }
}

TEST_F(Ext4BuilderTest, GzipLayersSpanManyReadsAndMembers) {
  // Megabytes that do not compress and megabytes that do, so that the compressed input and the
  // inflated output each take several reads.
  const std::string random = testsupport::randomBytes(3 << 20, 1);
  std::string text;
  for (int line = 0; text.size() < (6u << 20); ++line)
    text += "line " + std::to_string(line) + " of a log that compresses well\n";
  {
    TarLayerWriter writer(folder_ / "plain", Compression::none);
    writer.file("var/random", random);
    writer.file("var/text", text);
    writer.file("etc/hostname", "box\n");
  }
  // Two gzip members (the way parallel compressors write), split inside an entry, then padding
  // that gzip ignores.
  std::string tar = readFile(folder_ / "plain");
  size_t split = tar.size() / 3 + 7;
  std::string first = gzipMember(std::string_view(tar).substr(0, split));
  std::string second = gzipMember(std::string_view(tar).substr(split));
  writeFile(folder_ / "members", first + second + std::string(4096, '\0'));

  auto image = build({layer("members")});
  EXPECT_TRUE(image.content("/var/random") == random);
  EXPECT_TRUE(image.content("/var/text") == text);
  EXPECT_EQ(image.content("/etc/hostname"), "box\n");

  const std::string whole = first + second;
  const size_t inSecond = first.size() + second.size() / 2;
  struct Damage {
    std::string name;
    std::string layer;
    std::string message;
  };
  auto turned = [&](size_t offset) {
    std::string damaged = whole;
    damaged[offset] = static_cast<char>(~damaged[offset]);
    return damaged;
  };
  const std::vector<Damage> damages = {
      {"compressed data", turned(inSecond), "read: gzip decompression failed"},
      // Random bytes are stored as they are: only the checksum shows the change.
      {"stored data", turned(first.size() / 2),
       "read: gzip decompression failed: checksum mismatch"},
      // The first member's trailer: its checksum, then its length.
      {"checksum", turned(first.size() - 8), "read: gzip decompression failed: checksum mismatch"},
      {"truncated", whole.substr(0, inSecond), "read: truncated gzip input"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    writeFile(folder_ / "damaged", damage.layer);
    try {
      runtime::buildExt4(folder_ / "damaged.ext4", testSize, {layer("damaged")});
      ADD_FAILURE() << "the build succeeded";
    } catch (const runtime::Error& error) {
      EXPECT_THAT(error.what(),
                  AllOf(HasSubstr("unpack layer sha256:damaged: "), HasSubstr(damage.message)));
    }
  }
}

TEST_F(Ext4BuilderTest, BuildsRunSideBySide) {
  {
    TarLayerWriter writer(folder_ / "shared");
    for (int index = 0; index < 200; ++index) {
      writer.file("files/" + std::to_string(index), std::string(9000 + index, 'a' + index % 26),
                  {.mode = 0644,
                   .uid = 0,
                   .gid = 0,
                   .mtime = 1,
                   .xattrs = {{"user.index", std::to_string(index)}}});
    }
  }
  std::vector<std::thread> builds;
  std::vector<std::string> failures(4);
  for (size_t index = 0; index < failures.size(); ++index) {
    builds.emplace_back([&, index] {
      try {
        runtime::buildExt4(folder_ / ("side-" + std::to_string(index) + ".ext4"), testSize,
                           {layer("shared")});
      } catch (const std::exception& error) {
        failures[index] = error.what();
      }
    });
  }
  for (std::thread& build : builds)
    build.join();
  for (size_t index = 0; index < failures.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(failures[index], "");
    Ext4Inspector image(folder_ / ("side-" + std::to_string(index) + ".ext4"));
    EXPECT_EQ(image.check().exitCode, 0);
    EXPECT_EQ(image.content("/files/199"), std::string(9199, 'a' + 199 % 26));
    EXPECT_EQ(image.extendedAttributes("/files/7")["user.index"], "7");
  }
}

TEST_F(Ext4BuilderTest, FullSizeFileStaysSparse) {
  {
    TarLayerWriter writer(folder_ / "small");
    writer.file("etc/hostname", "box\n");
  }
  auto image = build({layer("small")}, 16ull << 30);
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "rootfs.ext4").c_str(), &info), 0);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), 16ull << 30);
  EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 64ull << 20);
  std::string super = image.debugfs("stats");
  for (const char* feature : {"has_journal", "extent", "64bit", "flex_bg", "metadata_csum",
                              "dir_nlink", "extra_isize", "huge_file", "ext_attr"}) {
    EXPECT_THAT(super, HasSubstr(feature));
  }
  EXPECT_THAT(image.debugfs("logdump"), HasSubstr("Journal starts at block"));
}

TEST_F(Ext4BuilderTest, FailuresNameTheLayerAndLeaveNothingBehind) {
  std::filesystem::create_directories(folder_ / "out");
  std::filesystem::path output = folder_ / "out" / "rootfs.ext4";
  {
    std::ofstream garbage(folder_ / "garbage");
    garbage << "this is not a tar archive at all, not even close";
  }
  {
    TarLayerWriter writer(folder_ / "good");
    writer.file("etc/hostname", "box\n");
  }
  {
    TarLayerWriter writer(folder_ / "huge", Compression::none);
    writer.file("big/noise", testsupport::randomBytes(40 << 20, 2));
  }
  {
    TarLayerWriter writer(folder_ / "huge-attribute");
    writer.file("etc/attributed", "",
                {.mode = 0644,
                 .uid = 0,
                 .gid = 0,
                 .mtime = 1,
                 .xattrs = {{"user.huge", std::string(8000, 'h')}}});
  }
  std::string truncated = (folder_ / "truncated").string();
  std::filesystem::copy_file(folder_ / "good", truncated);
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);

  struct Case {
    std::string name;
    std::vector<runtime::Layer> layers;
    uint64_t size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing blob",
       {layer("good"), layer("absent")},
       testSize,
       "unpack layer sha256:absent: open " + (folder_ / "absent").string() +
           ": No such file or directory"},
      {"not an archive", {layer("garbage")}, testSize, "unpack layer sha256:garbage: "},
      {"truncated archive", {layer("truncated")}, testSize, "unpack layer sha256:truncated: "},
      {"out of room",
       {layer("good"), layer("huge")},
       16ull << 20,
       "unpack layer sha256:huge: big/noise: No space left on device"},
      {"too small", {layer("good")}, 1 << 20, "too small"},
      {"attribute too large",
       {layer("huge-attribute")},
       testSize,
       "unpack layer sha256:huge-attribute: etc/attributed: set extended attribute user.huge: No "
       "space left on device (a file's extended attributes must fit in one block)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    try {
      runtime::buildExt4(output, test.size, test.layers);
      ADD_FAILURE() << "the build succeeded";
    } catch (const runtime::Error& error) {
      EXPECT_THAT(error.what(), HasSubstr(test.message));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "out"));
  }

  // A failed rebuild leaves a complete file from before in place.
  runtime::buildExt4(output, testSize, {layer("good")});
  EXPECT_THROW(runtime::buildExt4(output, testSize, {layer("garbage")}), runtime::Error);
  EXPECT_EQ(Ext4Inspector(output).content("/etc/hostname"), "box\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "out"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
