// The registry harness that other components' tests use: it must come up on its own port, take
// pushes of multi-platform layouts unchanged and go away when destroyed.
#include "tests/support/LocalRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/TestCertificates.h"

namespace testsupport {
namespace {

// Both platforms' images go through one index, so the push has to carry a whole tree of manifests,
// configurations and layers.
TEST(LocalRegistry, TakesPushesOfEveryPlatformWithDigestsKept) {
  LocalRegistry registry;
  EXPECT_EQ(registry.host(), "127.0.0.1:" + std::to_string(registry.port()));
  // The test sets neither variable itself: clients in this process read them to trust the
  // registry's certificate and to keep loopback traffic away from a proxy.
  EXPECT_EQ(std::string(std::getenv("SSL_CERT_FILE")), testCertificates().caCertificate.string());
  EXPECT_NE(std::string(std::getenv("NO_PROXY")).find("127.0.0.1"), std::string::npos);

  TemporaryFolder folder{"orvane-layout"};
  ImageLayoutBuilder layout(folder.path());
  ImageSpec amd;
  amd.layers = {layout.addLayer({TarEntry::file("a", "amd64")})};
  ImageSpec arm;
  arm.architecture = "arm64";
  arm.layers = {layout.addLayer({TarEntry::file("a", "arm64")})};
  auto index = layout.addIndex({layout.addImage(amd), layout.addImage(arm)});
  layout.name("v1", index);
  layout.write();

  registry.push(folder.path(), "v1", "team/app:v1");
  // The digests come from the layout builder, so a registry that stored repacked layers would have
  // no blob under these names.
  for (const auto& layer : {amd.layers[0], arm.layers[0]})
    EXPECT_TRUE(std::filesystem::exists(registry.blobDataPath(layer.digest))) << layer.digest;
}

TEST(LocalRegistry, TwoRunSideBySideAndStopWhenDestroyed) {
  std::string log;
  {
    LocalRegistry first;
    LocalRegistry second;
    EXPECT_NE(first.port(), second.port());
    // Copied out as a plain string, because the registry that owns the path is gone when it is
    // checked.
    log = first.logFile().string();
  }
  EXPECT_FALSE(std::filesystem::exists(log)) << "its folder outlived it";
}

TEST(LocalRegistry, PushOfAnUnknownNameSaysSo) {
  LocalRegistry registry;
  TemporaryFolder folder{"orvane-layout"};
  ImageLayoutBuilder layout(folder.path());
  // Nothing was named before writing, so the layout itself is complete and only the lookup of
  // "absent" can fail.
  layout.write();
  try {
    registry.push(folder.path(), "absent", "team/app:v1");
    FAIL() << "pushed an absent image";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no image named \"absent\""), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace testsupport
