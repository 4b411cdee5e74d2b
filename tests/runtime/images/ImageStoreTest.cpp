/*
 * Tests an on-disk image store through its public calls: loading a layout folder, looking images
 * up by reference, tagging them, and reading layers and configuration for a platform. Many tests
 * build a `SampleLayout`, load it into a store in a fresh temporary folder and compare the digests
 * the builder returned with those the store gives back. `BrokenLayout` is the other half: each
 * table row spoils that same layout in one way, and one test body checks the message and that no
 * image was named. The last group opens stores directly, to cover leftovers, rejected blobs and a
 * root that cannot be created.
 */
#include "runtime/images/ImageStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "TestPlatforms.h"
#include "runtime/Error.h"
#include "runtime/images/Digest.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FileContents.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::BlobDescriptor;
using testsupport::errorOf;
using testsupport::ImageLayoutBuilder;
using testsupport::ImageSpec;
using testsupport::readFile;
using testsupport::TarEntry;
using testsupport::TemporaryFolder;

using testsupport::amd64;
using testsupport::arm64;

// A layout with a fully configured single-platform image, a two-platform index whose
// configuration lacks entrypoint, command and user, an image without any configuration section
// and an unnamed entry.
struct SampleLayout {
  // Members initialise in this order: the builder needs the folder, and the layers need the
  // builder.
  TemporaryFolder folder{"orvane-layout"};
  ImageLayoutBuilder builder{folder.path()};
  // Used by three images, so one blob serves several manifests.
  BlobDescriptor base =
      builder.addLayer({TarEntry::directory("etc"), TarEntry::file("etc/hostname", "box\n")});
  BlobDescriptor top = builder.addLayer({TarEntry::file("bin/tool", "#!/bin/sh\n", 0755)},
                                        testsupport::LayerCompression::none);
  BlobDescriptor armLayer = builder.addLayer({TarEntry::file("arch", "arm64\n")});
  BlobDescriptor tool;
  BlobDescriptor multi;
  BlobDescriptor bare;
  BlobDescriptor armManifest;

  SampleLayout() {
    ImageSpec toolSpec;
    toolSpec.layers = {base, top};
    toolSpec.config = {{"Env", {"PATH=/bin", "MODE=test"}},
                       {"Entrypoint", {"/bin/tool"}},
                       {"Cmd", {"--serve", "8080"}},
                       {"User", "1000:1000"},
                       {"WorkingDir", "/srv"}};
    tool = builder.addImage(toolSpec);

    ImageSpec amdSpec;
    amdSpec.layers = {base};
    // An empty user stands beside the missing entrypoint and command, to check that it is reported
    // as absent.
    amdSpec.config = {{"Env", {"ARCH=amd64"}}, {"User", ""}};
    ImageSpec armSpec;
    armSpec.architecture = "arm64";
    armSpec.variant = "v8";
    armSpec.layers = {armLayer};
    armSpec.config = {{"Env", {"ARCH=arm64"}}, {"Cmd", {"sh"}}};
    // Kept as a member because it is used twice: inside the index and alone under "arm-only".
    armManifest = builder.addImage(armSpec);
    multi = builder.addIndex({builder.addImage(amdSpec), armManifest});

    ImageSpec bareSpec;
    bareSpec.layers = {base};
    // The test of the bare image relies on this null: the store must then return no configuration,
    // rather than one with empty fields.
    bareSpec.config = nullptr;
    bare = builder.addImage(bareSpec);

    builder.name("example.com/tools/tool:1", tool);
    builder.name("multi", multi);
    // Of the five entries this one has an empty name, so a load returns four images.
    builder.name("", bare);
    builder.name("127.0.0.1:5000/bare:v2", bare);
    builder.name("arm-only", armManifest);
    builder.write();
  }
};

class ImageStoreTest : public testing::Test {
 protected:
  TemporaryFolder root{"orvane-store"};
  // Declared after `root`, so the store is destroyed before its folder object.
  std::unique_ptr<ImageStore> store = openImageStore(root.path() / "root");
};

TEST_F(ImageStoreTest, LoadReturnsTheNamedImagesInIndexOrder) {
  SampleLayout layout;
  std::vector<Image> images = store->load(layout.folder.path());
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0].reference, "example.com/tools/tool:1");
  EXPECT_EQ(images[0].digest, layout.tool.digest);
  // A bare name gains the registry, the "library/" part and the tag "latest"; names that start
  // with a host, like the ones above and below, keep it.
  EXPECT_EQ(images[1].reference, "docker.io/library/multi:latest");
  EXPECT_EQ(images[1].digest, layout.multi.digest);
  EXPECT_EQ(images[2].reference, "127.0.0.1:5000/bare:v2");
  EXPECT_EQ(images[2].digest, layout.bare.digest);
  EXPECT_EQ(images[3].reference, "docker.io/library/arm-only:latest");

  for (const Image& image : images) {
    Image found = store->get(image.reference);
    EXPECT_EQ(found.reference, image.reference);
    EXPECT_EQ(found.digest, image.digest);
  }
  // Short forms name the same images.
  EXPECT_EQ(store->get("multi").digest, layout.multi.digest);
  EXPECT_EQ(store->get("docker.io/library/multi").digest, layout.multi.digest);
}

TEST_F(ImageStoreTest, FolderIsTheGivenOneAndLeavesTheComputersNamesFree) {
  SampleLayout layout;
  store->load(layout.folder.path());
  EXPECT_EQ(store->folder(), root.path() / "root");
  // Loading may add the store's own entries to the folder, but none under these names.
  for (const char* name : {"containers", "computers.json", "logs", "initfs.ext4"})
    EXPECT_FALSE(fs::exists(store->folder() / name)) << name;
}

TEST_F(ImageStoreTest, ImagesSurviveReopening) {
  SampleLayout layout;
  store->load(layout.folder.path());
  store->tag("multi", "example.com/copy:1");
  // Destroys the first store, so the answers below can come only from what it left on disk.
  store.reset();
  auto reopened = openImageStore(root.path() / "root");
  EXPECT_EQ(reopened->get("example.com/tools/tool:1").digest, layout.tool.digest);
  EXPECT_EQ(reopened->get("example.com/copy:1").digest, layout.multi.digest);
  // The amd64 image behind the index has the single layer `base`.
  EXPECT_EQ(reopened->layers(reopened->get("example.com/copy:1"), amd64).size(), 1u);
}

TEST_F(ImageStoreTest, LayersComeLowestFirstAsStoredBlobs) {
  SampleLayout layout;
  store->load(layout.folder.path());
  std::vector<Layer> layers = store->layers(store->get("example.com/tools/tool:1"), amd64);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].digest, layout.base.digest);
  EXPECT_EQ(layers[0].mediaType, "application/vnd.oci.image.layer.v1.tar+gzip");
  EXPECT_EQ(layers[1].digest, layout.top.digest);
  EXPECT_EQ(layers[1].mediaType, "application/vnd.oci.image.layer.v1.tar");
  for (const Layer& layer : layers) {
    EXPECT_TRUE(fs::path(layer.blob).is_absolute());
    // Hashing the file shows that `blob` points to the bytes as they came, still compressed for
    // the first layer, since the digest covers that form.
    EXPECT_EQ(runtime::images::sha256Digest(readFile(layer.blob)), layer.digest);
  }
}

TEST_F(ImageStoreTest, LayersAndConfigurationFollowThePlatform) {
  SampleLayout layout;
  store->load(layout.folder.path());
  Image multi = store->get("multi");
  EXPECT_EQ(store->layers(multi, amd64).front().digest, layout.base.digest);
  EXPECT_EQ(store->layers(multi, arm64).front().digest, layout.armLayer.digest);
  EXPECT_EQ(store->layers(multi, Platform{"linux", "arm64", "v8"}).front().digest,
            layout.armLayer.digest);
  EXPECT_EQ(store->config(multi, arm64)->env, std::vector<std::string>{"ARCH=arm64"});

  EXPECT_THAT(errorOf([&] {
                store->layers(multi, Platform{"linux", "riscv64", ""});
              }),
              HasSubstr("has no manifest for linux/riscv64"));
  // A lone manifest whose configuration names another platform does not pass for this one.
  EXPECT_THAT(errorOf([&] { store->config(store->get("arm-only"), amd64); }),
              HasSubstr("has no manifest for linux/amd64"));
}

TEST_F(ImageStoreTest, HostPlatformIsThisMachines) {
  Platform platform = Platform::current();
  EXPECT_EQ(platform.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(platform.architecture, "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(platform.architecture, "arm64");
#endif
}

TEST_F(ImageStoreTest, ConfigurationWithEveryField) {
  SampleLayout layout;
  store->load(layout.folder.path());
  auto config = store->config(store->get("example.com/tools/tool:1"), amd64);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->env, (std::vector<std::string>{"PATH=/bin", "MODE=test"}));
  EXPECT_EQ(config->entrypoint, std::vector<std::string>{"/bin/tool"});
  EXPECT_EQ(config->cmd, (std::vector<std::string>{"--serve", "8080"}));
  EXPECT_EQ(config->user, "1000:1000");
  EXPECT_EQ(config->workingDir, "/srv");
}

TEST_F(ImageStoreTest, ConfigurationWithoutEntrypointCommandOrUser) {
  SampleLayout layout;
  store->load(layout.folder.path());
  auto config = store->config(store->get("multi"), amd64);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->env, std::vector<std::string>{"ARCH=amd64"});
  EXPECT_FALSE(config->entrypoint.has_value());
  EXPECT_FALSE(config->cmd.has_value());
  EXPECT_FALSE(config->user.has_value()) << "an empty user is no user";
  EXPECT_FALSE(config->workingDir.has_value());
}

TEST_F(ImageStoreTest, ImageWithoutConfigurationSectionHasNone) {
  SampleLayout layout;
  store->load(layout.folder.path());
  EXPECT_FALSE(store->config(store->get("127.0.0.1:5000/bare:v2"), amd64).has_value());
}

TEST_F(ImageStoreTest, TagMakesTheImageFoundUnderTheNewName) {
  SampleLayout layout;
  store->load(layout.folder.path());
  store->tag("example.com/tools/tool:1", "local/computer:default");
  Image tagged = store->get("local/computer:default");
  // The first part of the name is not a host, so the registry is put in front; as there is already
  // a folder part, "library/" is not added.
  EXPECT_EQ(tagged.reference, "docker.io/local/computer:default");
  EXPECT_EQ(tagged.digest, layout.tool.digest);
  EXPECT_EQ(store->get("example.com/tools/tool:1").digest, layout.tool.digest);

  // Tagging again moves the name.
  store->tag("multi", "local/computer:default");
  EXPECT_EQ(store->get("local/computer:default").digest, layout.multi.digest);
}

TEST_F(ImageStoreTest, TagOfAMissingImageFailsAndNamesNothing) {
  EXPECT_THAT(errorOf([&] { store->tag("nothing:1", "other:1"); }),
              HasSubstr("image not found: docker.io/library/nothing:1"));
  // A failed tag must not leave the new name behind.
  EXPECT_THAT(errorOf([&] { store->get("other:1"); }), HasSubstr("image not found"));
}

TEST_F(ImageStoreTest, LookupOfAnAbsentOrInvalidReferenceFails) {
  // `EXPECT_EQ` pins the whole message, with the reference in its expanded form.
  EXPECT_EQ(errorOf([&] { store->get("debian:12"); }),
            "image not found: docker.io/library/debian:12");
  EXPECT_THAT(errorOf([&] { store->get("Not Valid"); }),
              HasSubstr("invalid image reference \"Not Valid\""));
}

// Eight threads add five names each to the same image. If two updates both started from the same
// list of names, the later write would drop the other's name, and one of the 40 lookups at the end
// would fail.
TEST_F(ImageStoreTest, ConcurrentTagsAreAllKept) {
  SampleLayout layout;
  store->load(layout.folder.path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j)
        store->tag("multi", "copies/c" + std::to_string(i) + ":" + std::to_string(j));
    });
  for (auto& thread : threads)
    thread.join();
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_EQ(store->get("copies/c" + std::to_string(i) + ":" + std::to_string(j)).digest,
                layout.multi.digest);
}

TEST_F(ImageStoreTest, DockerMediaTypesLoadToo) {
  TemporaryFolder folder{"orvane-layout"};
  // The builder writes Docker's media types in place of the OCI ones, so the index made here is a
  // manifest list.
  ImageLayoutBuilder builder(folder.path(), ImageLayoutBuilder::MediaTypes::docker);
  ImageSpec spec;
  spec.layers = {builder.addLayer({TarEntry::file("hello", "world")})};
  spec.config = {{"Cmd", {"/hello"}}};
  // Copied before the change, so the two images share the layer and the command and differ in
  // architecture.
  ImageSpec arm = spec;
  arm.architecture = "arm64";
  auto list = builder.addIndex({builder.addImage(spec), builder.addImage(arm)});
  builder.name("example.com/docker/list:1", list);
  builder.write();
  store->load(folder.path());
  Image image = store->get("example.com/docker/list:1");
  EXPECT_EQ(store->config(image, amd64)->cmd, std::vector<std::string>{"/hello"});
  EXPECT_EQ(store->layers(image, amd64).front().mediaType,
            "application/vnd.docker.image.rootfs.diff.tar.gzip");
}

// One table row: `damage` changes a complete layout in place before the load, and `message` is a
// part of the error expected from it.
struct BrokenLayoutCase {
  std::string name;
  std::function<void(SampleLayout&)> damage;
  std::string message;
};

class BrokenLayout : public testing::TestWithParam<BrokenLayoutCase> {};

TEST_P(BrokenLayout, FailsWithAClearMessageAndNamesNothing) {
  TemporaryFolder root{"orvane-store"};
  auto store = openImageStore(root.path());
  // Each row starts from a fresh store and a fresh layout, so damage cannot carry over.
  SampleLayout layout;
  GetParam().damage(layout);
  std::string message = errorOf([&] { store->load(layout.folder.path()); });
  EXPECT_THAT(message, HasSubstr("load " + layout.folder.path().string() + ": "));
  EXPECT_THAT(message, HasSubstr(GetParam().message));
  // Nothing about a file outside the layout, such as the digest of what a link points to.
  EXPECT_THAT(message, testing::Not(HasSubstr("got")));
  // These images may be whole themselves; one bad entry still keeps the load from naming any of
  // them.
  for (const char* reference : {"example.com/tools/tool:1", "multi", "127.0.0.1:5000/bare:v2"})
    EXPECT_THAT(errorOf([&] { store->get(reference); }), HasSubstr("image not found"));
  // Temporary files must be gone after a failure too, including those of blobs copied before the
  // damage was met.
  EXPECT_TRUE(fs::is_empty(root.path() / "images" / "tmp"));
}

// Changes a blob's bytes but not its size.
void flipFirstByte(const fs::path& file) {
  // Opening for both reading and writing keeps the content; plain output would truncate the file
  // and change its size.
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  char first = 0;
  stream.get(first);
  // Reading moved the position past the first byte; this returns to the byte to replace.
  stream.seekp(0);
  // XOR with a nonzero value changes whatever byte was there, such as 0x62 to 0x37, so the content
  // is sure to differ.
  stream.put(static_cast<char>(first ^ 0x55));
}

void replaceWithLink(const fs::path& file, const fs::path& target) {
  fs::remove(file);
  fs::create_symlink(target, file);
}

// An image whose configuration section is `config`, named "big:1" in the layout.
void addNamedImage(SampleLayout& layout, nlohmann::json config) {
  ImageSpec spec;
  spec.layers = {layout.base};
  spec.config = std::move(config);
  // `name` records the entry and the second `write` puts it on disk, beside the sound images named
  // before.
  layout.builder.name("big:1", layout.builder.addImage(spec));
  layout.builder.write();
}

// The rows run from the layout's own files, through single blobs, to limits on size and a bad
// reference. Where a link or pipe replaces a file, the store has to notice the kind of file before
// reading: /dev/zero never ends, and opening a pipe that has no writer normally blocks, so the
// test would hang instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenLayout,
    testing::Values(
        BrokenLayoutCase{"NoMarker", [](SampleLayout& l) { fs::remove(l.folder / "oci-layout"); },
                         "not an OCI image layout (no \"oci-layout\" file)"},
        BrokenLayoutCase{"MarkerWithoutVersion",
                         [](SampleLayout& l) { std::ofstream(l.folder / "oci-layout") << "{}"; },
                         "\"oci-layout\" has no \"imageLayoutVersion\""},
        BrokenLayoutCase{"MarkerNotJson",
                         [](SampleLayout& l) { std::ofstream(l.folder / "oci-layout") << "1.0"; },
                         "\"oci-layout\" has no \"imageLayoutVersion\""},
        BrokenLayoutCase{"LaterVersion",
                         [](SampleLayout& l) {
                           // Well-formed JSON with a version present, so it is the version's value
                           // that is refused.
                           std::ofstream(l.folder / "oci-layout")
                               << R"({"imageLayoutVersion":"2.0.0"})";
                         },
                         "unsupported image layout version \"2.0.0\""},
        BrokenLayoutCase{"NoIndex", [](SampleLayout& l) { fs::remove(l.folder / "index.json"); },
                         "\"index.json\" is missing"},
        BrokenLayoutCase{
            "IndexLinkedToADevice",
            [](SampleLayout& l) { replaceWithLink(l.folder / "index.json", "/dev/zero"); },
            "\"index.json\" is a symbolic link"},
        BrokenLayoutCase{"MissingLayer",
                         [](SampleLayout& l) { fs::remove(l.builder.blobPath(l.armLayer.digest)); },
                         "blob " + std::string() + "sha256:"},
        BrokenLayoutCase{"DamagedLayer",
                         [](SampleLayout& l) { flipFirstByte(l.builder.blobPath(l.top.digest)); },
                         "digest mismatch"},
        BrokenLayoutCase{"DamagedManifest",
                         [](SampleLayout& l) { flipFirstByte(l.builder.blobPath(l.bare.digest)); },
                         "digest mismatch"},
        BrokenLayoutCase{"LayerLongerThanItsDescriptor",
                         [](SampleLayout& l) {
                           // Appending keeps the original bytes and makes the file one byte
                           // longer. The expected message is the one about size, not the digest
                           // mismatch that the changed content would also cause.
                           std::ofstream(l.builder.blobPath(l.top.digest), std::ios::app) << "x";
                         },
                         "bytes, its descriptor says"},
        BrokenLayoutCase{
            "LayerLinkedToADevice",
            [](SampleLayout& l) { replaceWithLink(l.builder.blobPath(l.top.digest), "/dev/zero"); },
            "is a symbolic link, not a file of the layout"},
        BrokenLayoutCase{"ManifestLinkedToADevice",
                         [](SampleLayout& l) {
                           replaceWithLink(l.builder.blobPath(l.bare.digest), "/dev/zero");
                         },
                         "is a symbolic link, not a file of the layout"},
        BrokenLayoutCase{"LayerLinkedToAHostFile",
                         [](SampleLayout& l) {
                           // Reading this target would end normally and give a digest mismatch;
                           // the row demands that the link itself is refused.
                           replaceWithLink(l.builder.blobPath(l.top.digest), "/etc/passwd");
                         },
                         "is a symbolic link, not a file of the layout"},
        BrokenLayoutCase{"BlobsFolderLinkedElsewhere",
                         [](SampleLayout& l) {
                           fs::rename(l.folder / "blobs", l.folder / "elsewhere");
                           // The blobs are intact and still reachable under the old path; a link
                           // in the middle of that path must be enough to fail.
                           fs::create_directory_symlink(l.folder / "elsewhere", l.folder / "blobs");
                         },
                         "\"blobs/sha256\" is not a folder of the layout"},
        BrokenLayoutCase{"LayerThatIsAPipe",
                         [](SampleLayout& l) {
                           fs::path blob = l.builder.blobPath(l.top.digest);
                           fs::remove(blob);
                           ASSERT_EQ(::mkfifo(blob.c_str(), 0600), 0);
                         },
                         "is not a regular file"},
        BrokenLayoutCase{"ManifestOverTheLimit",
                         [](SampleLayout& l) {
                           // Spaces between tokens are legal JSON, so the 5 MiB of padding leave
                           // the manifest parseable and its size, over the 4 MiB limit, is what is
                           // refused.
                           std::string manifest = R"({"schemaVersion":2,"layers":[])" +
                                                  std::string(5 << 20, ' ') + "}";
                           l.builder.name("big:1", l.builder.addBlob(
                                                       "application/vnd.oci.image.manifest.v1+json",
                                                       manifest));
                           l.builder.write();
                         },
                         "is larger than 4 MiB"},
        BrokenLayoutCase{"EnvironmentWithTooManyEntries",
                         [](SampleLayout& l) {
                           // 5000 entries of 3 bytes come to 20,000 bytes even with one more for
                           // each, far below the 256 KiB limit, so the count is what fails.
                           addNamedImage(l, {{"Env", std::vector<std::string>(5000, "A=1")}});
                         },
                         "5000 environment entries, more than the 4096 allowed"},
        BrokenLayoutCase{"EnvironmentTooLarge",
                         [](SampleLayout& l) {
                           // Each entry has 2 + 100,000 bytes and counts one more: 3 * 100,003 =
                           // 300,009, above 256 KiB = 262,144.
                           addNamedImage(l, {{"Env", std::vector<std::string>(
                                                         3, "A=" + std::string(100'000, 'a'))}});
                         },
                         "an environment of 300009 bytes, more than the 256 KiB allowed"},
        BrokenLayoutCase{"CommandTooLong",
                         [](SampleLayout& l) {
                           // Entrypoint and command count together, with one extra byte for each
                           // argument: 200,001 + 100,001 = 300,002. Either alone would be within
                           // the limit, so the row shows that the sum is checked.
                           addNamedImage(l, {{"Entrypoint", {std::string(200'000, 'e')}},
                                             {"Cmd", {std::string(100'000, 'c')}}});
                         },
                         "a command (Entrypoint and Cmd) of 300002 bytes, more than the 256 KiB "
                         "allowed"},
        BrokenLayoutCase{"BadName",
                         [](SampleLayout& l) {
                           // The image is a sound one; its name is refused, and the names before
                           // it must not be kept either.
                           l.builder.name("Bad Name", l.bare);
                           l.builder.write();
                         },
                         "invalid image reference \"Bad Name\""}),
    [](const auto& info) { return info.param.name; });

TEST(ImageStoreFolder, LoadOfAMissingFolderSaysSo) {
  TemporaryFolder root{"orvane-store"};
  auto store = openImageStore(root.path());
  EXPECT_THAT(errorOf([&] { store->load(root.path() / "absent"); }), HasSubstr("no such folder"));
}

TEST(ImageStoreFolder, DamagedLayerIsNotKept) {
  TemporaryFolder root{"orvane-store"};
  auto store = openImageStore(root.path());
  SampleLayout layout;
  flipFirstByte(layout.builder.blobPath(layout.top.digest));
  EXPECT_THAT(errorOf([&] { store->load(layout.folder.path()); }), HasSubstr("digest mismatch"));
  // `substr(7)` drops "sha256:", leaving the hex digits that name the blob's file.
  EXPECT_FALSE(
      fs::exists(root.path() / "images" / "blobs" / "sha256" / layout.top.digest.substr(7)));
}

TEST(ImageStoreFolder, OpeningRemovesTheLeftoversOfDeadWritersOnly) {
  TemporaryFolder root{"orvane-store"};
  // The first opening creates the "tmp" folder, without which the files below could not be
  // written.
  openImageStore(root.path());
  pid_t dead = fork();
  if (dead == 0)
    _exit(0);
  // Reaping the child frees its process id; unreaped, it would remain a zombie and the id would
  // still count as existing.
  waitpid(dead, nullptr, 0);
  // The names begin with a process id, which is what sets the two files apart: one belongs to the
  // ended child, the other to this running test. Their content is the same.
  fs::path abandoned = root.path() / "images" / "tmp" / (std::to_string(dead) + "-0-1");
  fs::path live = root.path() / "images" / "tmp" / (std::to_string(getpid()) + "-0-2");
  std::ofstream(abandoned) << "partial";
  std::ofstream(live) << "partial";
  openImageStore(root.path());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(live));
}

TEST(ImageStoreFolder, RootThatCannotBeCreatedFails) {
  TemporaryFolder root{"orvane-store"};
  // A regular file in the middle of the path makes creating the folder fail whatever rights the
  // test runs with.
  std::ofstream(root.path() / "file") << "x";
  EXPECT_THAT(errorOf([&] { openImageStore(root.path() / "file" / "store"); }),
              HasSubstr("open image store " + (root.path() / "file" / "store").string()));
}

}  // namespace
}  // namespace runtime
