// Pulls from a registry that, like public ones, demands bearer tokens from a token service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/Error.h"
#include "runtime/images/ImageStore.h"
#include "tests/support/ErrorText.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/LocalRegistry.h"
#include "tests/support/RegistryTokenService.h"
#include "tests/support/TemporaryFolder.h"

namespace runtime {
namespace {

using testing::HasSubstr;
using testsupport::errorOf;
using namespace testsupport;

// The token service, registry and layout are shared by the suite, while each test has a store of
// its own, so no test finds blobs that another one pulled.
class RegistryAuthTest : public testing::Test {
 protected:
  static inline RegistryTokenService* tokens = nullptr;
  static inline LocalRegistry* registry = nullptr;
  static inline TemporaryFolder* layoutFolder = nullptr;
  static inline std::string digest;

  static void SetUpTestSuite() {
    tokens = new RegistryTokenService();
    // The registry is given a pointer to the token service, so the service must be created first
    // and deleted after the registry.
    registry = new LocalRegistry(tokens);
    layoutFolder = new TemporaryFolder("orvane-auth-layout");
    ImageLayoutBuilder layout(layoutFolder->path());
    ImageSpec spec;
    spec.layers = {layout.addLayer({TarEntry::file("hello", "from behind a token")})};
    spec.config = {{"Cmd", {"/hello"}}};
    BlobDescriptor image = layout.addImage(spec);
    digest = image.digest;
    layout.name("app", image);
    layout.write();
    // One image goes in under three repositories, so the outcomes of the tests can differ only
    // through the rules for tokens.
    registry->push(layout.folder(), "app", "open/app:1");
    registry->push(layout.folder(), "app", "private/app:1");
    registry->push(layout.folder(), "app", "hidden/app:1");
    // Set after the pushes, so that the rules act only on the pulls. For "private/" the service
    // gives no token; for "hidden/" it issues one that the registry then turns down.
    tokens->refuse("private/");
    tokens->withhold("hidden/");
  }

  static void TearDownTestSuite() {
    delete registry;
    delete tokens;
    delete layoutFolder;
  }

  // Declared before the store, so the folder exists when the store opens and is removed only after
  // the store is destroyed.
  TemporaryFolder root{"orvane-auth-store"};
  std::unique_ptr<ImageStore> store = openImageStore(root.path());
};

TEST_F(RegistryAuthTest, AnonymousTokenFromTheChallenge) {
  // The count runs on across the suite, so only the difference from here says something about this
  // pull.
  int before = tokens->tokensIssued();
  Image image = store->pull(registry->host() + "/open/app:1", nullptr);
  EXPECT_EQ(image.digest, digest);
  EXPECT_EQ(store->config(image, Platform{"linux", "amd64", ""})->cmd,
            std::vector<std::string>{"/hello"});
  // One token serves the whole pull.
  EXPECT_EQ(tokens->tokensIssued(), before + 1);
}

TEST_F(RegistryAuthTest, RefusedTokenIsReportedAsSuch) {
  std::string reference = registry->host() + "/private/app:1";
  std::string message = errorOf([&] { store->pull(reference, nullptr); });
  EXPECT_THAT(message, HasSubstr("pull " + reference + ": authentication refused by 127.0.0.1:"));
  // The repository is named without the host, and the hint about an account tells the user what
  // would help.
  EXPECT_THAT(message, HasSubstr("access to private/app needs an account"));
}

TEST_F(RegistryAuthTest, TokenTheRegistryRefusesIsReportedAsSuch) {
  std::string reference = registry->host() + "/hidden/app:1";
  int before = tokens->tokensIssued();
  std::string message = errorOf([&] { store->pull(reference, nullptr); });
  EXPECT_THAT(message, HasSubstr("pull " + reference + ": authentication refused by " +
                                 registry->host() + " for " + registry->host() + "/hidden/app"));
  // The second refusal comes with a fresh token in hand, so asking again could not help; exactly
  // one issued token shows that the pull stopped there.
  EXPECT_EQ(tokens->tokensIssued(), before + 1) << "asks for a token once, not in a loop";
}

}  // namespace
}  // namespace runtime
