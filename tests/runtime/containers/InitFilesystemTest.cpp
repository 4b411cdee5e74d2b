/*
 * Checks how the init image is found and turned into a file system file, using small image layouts
 * written on the spot. Each test has its own folder and store, and the flow is layout, then
 * findInitImage, then prepareInitFilesystem. Changing the agent's text is enough to make a
 * different image, which is how the tests provoke an update.
 */
#include "runtime/containers/InitFilesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "runtime/Error.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using testsupport::TarEntry;

// A layout naming the default init reference, holding one file with `content`.
fs::path writeInitLayout(const fs::path& folder, const std::string& content) {
  // Writing again into the same folder with other content changes the layer and with it the image
  // digest, while the reference stays the same.
  testsupport::ImageLayoutBuilder layout(folder);
  testsupport::ImageSpec spec;
  spec.layers.push_back(layout.addLayer(
      {TarEntry::directory("sbin"), TarEntry::file("sbin/orvane-agent", content, 0755)}));
  layout.name(defaultInitReference, layout.addImage(spec));
  layout.write();
  return folder;
}

// Serves as proof of a rebuild: a file replaced by a new one gets another inode, even when size
// and content look alike.
ino_t inodeOf(const fs::path& file) {
  struct stat status {};
  ::stat(file.c_str(), &status);
  return status.st_ino;
}

TEST(InitFilesystemTest, TheDefaultImageIsImportedFromTheBuildAndFollowsItsChanges) {
  testsupport::TemporaryFolder folder;
  auto store = openImageStore(folder / "store");
  auto layout = writeInitLayout(folder / "layout", "agent v1");
  Image first = findInitImage(*store, defaultInitReference, layout);
  EXPECT_EQ(first.reference, defaultInitReference);
  EXPECT_EQ(store->get(defaultInitReference).digest, first.digest);
  // An unchanged layout must give the same digest on a repeated lookup.
  EXPECT_EQ(findInitImage(*store, defaultInitReference, layout).digest, first.digest);

  writeInitLayout(folder / "layout", "agent v2");
  Image second = findInitImage(*store, defaultInitReference, layout);
  EXPECT_NE(second.digest, first.digest);
  // The reference in the store has to move to the new image, not just the returned value.
  EXPECT_EQ(store->get(defaultInitReference).digest, second.digest);
}

TEST(InitFilesystemTest, AnotherMissingReferenceIsPulledAndItsFailureNamesIt) {
  testsupport::TemporaryFolder folder;
  auto store = openImageStore(folder / "store");
  auto layout = writeInitLayout(folder / "layout", "agent");
  // Port 1 on the loopback normally has no listener, so the pull fails quickly and without leaving
  // the host. The layout passed along holds the default reference and must not stand in for this
  // one.
  std::string reference = "127.0.0.1:1/orvane/init:9";
  try {
    findInitImage(*store, reference, layout);
    FAIL() << "a missing reference was found";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find(reference), std::string::npos) << error.what();
  }
}

TEST(InitFilesystemTest, BuiltOnceAndRebuiltWhenTheImageChanges) {
  testsupport::TemporaryFolder folder;
  auto store = openImageStore(folder / "store");
  auto file = folder / "initfs.ext4";
  Image first =
      findInitImage(*store, defaultInitReference, writeInitLayout(folder / "layout", "agent v1"));
  prepareInitFilesystem(*store, first, file);
  ASSERT_TRUE(fs::is_regular_file(file));
  ino_t built = inodeOf(file);
  prepareInitFilesystem(*store, first, file);
  EXPECT_EQ(inodeOf(file), built) << "rebuilt without a change";

  Image second =
      findInitImage(*store, defaultInitReference, writeInitLayout(folder / "layout", "agent v2"));
  prepareInitFilesystem(*store, second, file);
  EXPECT_NE(inodeOf(file), built) << "kept after the image changed";
  // Neither the first build nor the rebuild may leave its intermediate file beside the result.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    std::string name = entry.path().filename();
    EXPECT_EQ(name.find("initfs.ext4.building"), std::string::npos) << name << " left behind";
  }
}

}  // namespace
}  // namespace runtime
