/*
 * Pulls images from a real local registry into a fresh store and checks what is stored, reported
 * and refused. The fixture builds the images once, pushes them and then damages one layer inside
 * the registry; each test opens its own store on an empty folder. Where a test needs redirects,
 * delays or a count of requests, it puts a small HTTPS server in front that sends each request on
 * to the registry. Later tests change the certificate and proxy variables, with scoped objects
 * that put the environment back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "ConnectProxy.h"
#include "TestPlatforms.h"
#include "runtime/Error.h"
#include "runtime/images/Digest.h"
#include "runtime/images/ImageStore.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FileContents.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/LocalRegistry.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpsServer.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::BlobDescriptor;
using testsupport::errorOf;
using testsupport::ImageLayoutBuilder;
using testsupport::ImageSpec;
using testsupport::LocalRegistry;
using testsupport::readFile;
using testsupport::ScopedEnvironment;
using testsupport::TarEntry;
using testsupport::TemporaryFolder;

using testsupport::amd64;
using testsupport::arm64;

// What a pull reported, added up.
struct ProgressSums {
  // Batches are kept as well as summed, because one test checks the order in which the first
  // events come.
  std::vector<std::vector<ProgressEvent>> batches;
  int64_t items = 0, totalItems = 0, bytes = 0, totalBytes = 0;

  ProgressHandler handler() {
    // The handler captures this object by pointer, so the sums must outlive the pull and must not
    // be moved while it runs.
    return [this](const std::vector<ProgressEvent>& batch) {
      batches.push_back(batch);
      for (const auto& event : batch) {
        switch (event.kind) {
          case ProgressEvent::Kind::itemsAdded:
            items += event.amount;
            break;
          case ProgressEvent::Kind::totalItemsAdded:
            totalItems += event.amount;
            break;
          case ProgressEvent::Kind::bytesAdded:
            bytes += event.amount;
            break;
          case ProgressEvent::Kind::totalBytesAdded:
            totalBytes += event.amount;
            break;
        }
      }
    };
  }
};

// One registry for the suite, holding: a one-platform image, an OCI index and a Docker manifest
// list that share their base layer, and an image whose layer the registry serves damaged.
class RegistryPullTest : public testing::Test {
 protected:
  // The order of members matters: the folder has to exist before the two builders take paths
  // inside it.
  struct Images {
    TemporaryFolder folder{"orvane-pull-layout"};
    ImageLayoutBuilder oci{folder / "oci"};
    ImageLayoutBuilder docker{folder / "docker", ImageLayoutBuilder::MediaTypes::docker};
    BlobDescriptor base, amdTop, armTop, single, multi, list, corrupt, corruptLayer;
    ImageSpec singleSpec, amdSpec, armSpec;
  };
  static inline LocalRegistry* registry = nullptr;
  static inline Images* images = nullptr;

  static void SetUpTestSuite() {
    registry = new LocalRegistry();
    images = new Images();
    Images& i = *images;
    // The random contents depend on the size and the seed, so the same calls give the same files
    // again for the Docker layout below, and different seeds keep the layers apart.
    std::vector<TarEntry> baseFiles = {
        TarEntry::directory("etc"), TarEntry::file("etc/os-release", "ID=test\n"),
        TarEntry::file("data/base.bin", testsupport::randomBytes(300000, 1))};
    i.base = i.oci.addLayer(baseFiles);
    i.amdTop =
        i.oci.addLayer({TarEntry::file("bin/app", testsupport::randomBytes(200000, 2), 0755)});
    i.armTop =
        i.oci.addLayer({TarEntry::file("bin/app", testsupport::randomBytes(150000, 3), 0755)});

    // The same two layers as the amd64 image of the index but another configuration, so pulling
    // both should fetch the layers once and the configuration twice.
    i.singleSpec.layers = {i.base, i.amdTop};
    i.singleSpec.config = {
        {"Env", {"PATH=/bin"}}, {"Entrypoint", {"/bin/app"}}, {"Cmd", {"--help"}}, {"User", "app"}};
    i.single = i.oci.addImage(i.singleSpec);
    i.amdSpec.layers = {i.base, i.amdTop};
    i.amdSpec.config = {{"Env", {"ARCH=amd64"}}};
    i.armSpec.architecture = "arm64";
    i.armSpec.layers = {i.base, i.armTop};
    i.armSpec.config = {{"Env", {"ARCH=arm64"}}};
    // The amd64 manifest is put first and the arm64 one second; the progress test picks them out
    // of the stored index by these positions.
    i.multi = i.oci.addIndex({i.oci.addImage(i.amdSpec), i.oci.addImage(i.armSpec)});

    i.corruptLayer = i.oci.addLayer({TarEntry::file("broken", testsupport::randomBytes(50000, 4))});
    ImageSpec corruptSpec;
    corruptSpec.layers = {i.corruptLayer};
    i.corrupt = i.oci.addImage(corruptSpec);

    i.oci.name("single", i.single);
    i.oci.name("multi", i.multi);
    i.oci.name("corrupt", i.corrupt);
    i.oci.write();

    // The copies keep architecture and configuration, but the layers are added again, since each
    // layout has to hold the blobs its own manifests name.
    ImageSpec dockerAmd = i.amdSpec, dockerArm = i.armSpec;
    dockerAmd.layers = {
        i.docker.addLayer(baseFiles),
        i.docker.addLayer({TarEntry::file("bin/app", testsupport::randomBytes(200000, 2), 0755)})};
    dockerArm.layers = {
        dockerAmd.layers[0],
        i.docker.addLayer({TarEntry::file("bin/app", testsupport::randomBytes(150000, 3), 0755)})};
    i.list = i.docker.addIndex({i.docker.addImage(dockerAmd), i.docker.addImage(dockerArm)});
    i.docker.name("list", i.list);
    i.docker.write();

    // The pushes come before the damage below, so the registry takes in a sound layer and holds
    // the altered one only afterwards.
    registry->push(i.oci.folder(), "single", "team/single:1");
    registry->push(i.oci.folder(), "multi", "team/multi:2");
    registry->push(i.oci.folder(), "corrupt", "team/corrupt:1");
    registry->push(i.docker.folder(), "list", "team/list:3");

    // Damage the layer where the registry keeps it, keeping its length.
    fs::path data = registry->blobDataPath(i.corruptLayer.digest);
    std::string bytes = readFile(data);
    // XOR with a value that is not zero always changes the byte. As the length stays the same, the
    // size check passes and only the digest can reveal the damage.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    std::ofstream(data, std::ios::binary | std::ios::trunc) << bytes;
  }

  static void TearDownTestSuite() {
    delete images;
    delete registry;
  }

  std::string ref(const std::string& repositoryAndTag) const {
    return registry->host() + "/" + repositoryAndTag;
  }

  // `substr(7)` drops the "sha256:" prefix, since the store names each blob file by the hex digits
  // alone.
  fs::path blobFile(const std::string& digest) const {
    return root.path() / "images" / "blobs" / "sha256" / digest.substr(7);
  }

  // Members are destroyed in reverse order, so the store is closed before its folder is removed.
  TemporaryFolder root{"orvane-pull-store"};
  std::unique_ptr<ImageStore> store = openImageStore(root.path());
};

TEST_F(RegistryPullTest, SinglePlatformImage) {
  ProgressSums progress;
  Image image = store->pull(ref("team/single:1"), progress.handler());
  EXPECT_EQ(image.reference, ref("team/single:1"));
  EXPECT_EQ(image.digest, images->single.digest);
  // Looked up again through the store, to show that the pull recorded the name and did not merely
  // return the image.
  EXPECT_EQ(store->get(ref("team/single:1")).digest, images->single.digest);

  std::vector<Layer> layers = store->layers(image, amd64);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].digest, images->base.digest);
  EXPECT_EQ(layers[1].digest, images->amdTop.digest);
  // Hashing the files on disk proves that the stored bytes are those the digest names, not just
  // that the paths exist.
  for (const Layer& layer : layers)
    EXPECT_EQ(runtime::images::sha256Digest(readFile(layer.blob)), layer.digest);

  auto config = store->config(image, amd64);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->entrypoint, std::vector<std::string>{"/bin/app"});
  EXPECT_EQ(config->cmd, std::vector<std::string>{"--help"});
  EXPECT_EQ(config->user, "app");
  EXPECT_EQ(config->env, std::vector<std::string>{"PATH=/bin"});
}

TEST_F(RegistryPullTest, EveryPlatformOfAnIndexIsStored) {
  Image image = store->pull(ref("team/multi:2"), nullptr);
  EXPECT_EQ(image.digest, images->multi.digest);
  // The last layer is the one that differs between the platforms; the base layer is common to both
  // and would not show a mix-up.
  EXPECT_EQ(store->layers(image, amd64).back().digest, images->amdTop.digest);
  EXPECT_EQ(store->layers(image, arm64).back().digest, images->armTop.digest);
  EXPECT_EQ(store->config(image, amd64)->env, std::vector<std::string>{"ARCH=amd64"});
  EXPECT_EQ(store->config(image, arm64)->env, std::vector<std::string>{"ARCH=arm64"});
  // This image sets neither field, and the store must report them as absent rather than as empty
  // values.
  EXPECT_FALSE(store->config(image, amd64)->entrypoint.has_value());
  EXPECT_FALSE(store->config(image, amd64)->user.has_value());
}

TEST_F(RegistryPullTest, DockerManifestListAndSchema2Manifests) {
  Image image = store->pull(ref("team/list:3"), nullptr);
  EXPECT_EQ(image.digest, images->list.digest);
  auto layers = store->layers(image, arm64);
  ASSERT_EQ(layers.size(), 2u);
  // The Docker media type must be handed on as it came, not turned into its OCI counterpart.
  EXPECT_EQ(layers[0].mediaType, "application/vnd.docker.image.rootfs.diff.tar.gzip");
  EXPECT_EQ(store->config(image, arm64)->env, std::vector<std::string>{"ARCH=arm64"});
}

TEST_F(RegistryPullTest, ProgressAddsUpToTheBlobsAndSharedLayersComeOnce) {
  ProgressSums progress;
  store->pull(ref("team/multi:2"), progress.handler());
  // Two configurations and three layers, the base layer shared by both platforms.
  std::vector<int64_t> sizes = {images->base.size, images->amdTop.size, images->armTop.size};
  int64_t configs = 0;
  // The sizes are read from what the pull stored, following the index to each platform's manifest
  // and from there to its configuration's size.
  for (const Platform& platform : {amd64, arm64}) {
    auto manifest = nlohmann::json::parse(readFile(blobFile(nlohmann::json::parse(readFile(blobFile(
        images->multi.digest)))["manifests"][platform.architecture == "amd64" ? 0 : 1]["digest"]
                                                                .get<std::string>())));
    configs += manifest["config"]["size"].get<int64_t>();
  }
  int64_t expected = std::accumulate(sizes.begin(), sizes.end(), configs);
  // Two configurations and three layers make five. Manifests and the index are left out of both
  // the items and the bytes.
  EXPECT_EQ(progress.totalItems, 5);
  EXPECT_EQ(progress.items, 5);
  EXPECT_EQ(progress.totalBytes, expected);
  EXPECT_EQ(progress.bytes, expected);
  ASSERT_FALSE(progress.batches.empty());
  // The totals must come first, in the very first batch, so that a display knows the whole before
  // any progress is counted.
  EXPECT_EQ(progress.batches.front()[0].kind, ProgressEvent::Kind::totalItemsAdded);
  EXPECT_EQ(progress.batches.front()[1].kind, ProgressEvent::Kind::totalBytesAdded);

  // The single image shares both of its layers with the index: only its configuration comes.
  ProgressSums second;
  store->pull(ref("team/single:1"), second.handler());
  EXPECT_EQ(second.totalItems, 1);
  EXPECT_EQ(second.items, 1);
  EXPECT_EQ(second.bytes, second.totalBytes);
  // The layers hold 200000 and 300000 random bytes, which do not compress, so a total below 4096
  // shows that no layer was fetched again.
  EXPECT_LT(second.bytes, 4096);

  // Pulling again fetches no blob.
  ProgressSums again;
  store->pull(ref("team/multi:2"), again.handler());
  // The names may be resolved again, but blobs already in the store count neither as items nor as
  // bytes.
  EXPECT_EQ(again.bytes, 0);
  EXPECT_EQ(again.items, 0);
}

TEST_F(RegistryPullTest, PullByDigestNamesTheImageByIt) {
  // There is no tag here, so the full reference with its digest becomes the name under which the
  // store must find the image again.
  std::string reference = ref("team/single@" + images->single.digest);
  Image image = store->pull(reference, nullptr);
  EXPECT_EQ(image.reference, reference);
  EXPECT_EQ(store->get(reference).digest, images->single.digest);
}

TEST_F(RegistryPullTest, RedirectsAreFollowed) {
  // A front that sends every request on to the registry, as registries do with blobs kept in
  // object storage elsewhere.
  std::string target = "https://" + registry->host();
  // Atomic, because the front may handle several of the pull's requests at the same time.
  std::atomic<int> redirected{0};
  testsupport::TestHttpsServer front([&](const testsupport::TestHttpsServer::Request& request) {
    ++redirected;
    // The redirect keeps the path and changes only the host and port, so the registry sees the
    // request as if it had come directly.
    return testsupport::TestHttpsServer::Response{307, {{"Location", target + request.target}}, ""};
  });
  std::string reference = "127.0.0.1:" + std::to_string(front.port()) + "/team/multi:2";
  Image image = store->pull(reference, nullptr);
  EXPECT_EQ(image.digest, images->multi.digest);
  EXPECT_EQ(store->layers(image, arm64).back().digest, images->armTop.digest);
  // 1 + 2 + 2 + 3 = 8 requests at least. It is a lower bound, so a client may ask for something
  // more than once.
  EXPECT_GE(redirected, 8) << "index, two manifests, two configurations, three layers";
}

class DownloadLimit : public RegistryPullTest, public testing::WithParamInterface<int> {};

// Holds blob requests in batches: each waits until `size` are held at once (or all the blobs
// still to come), at most 30 s, counting the most it holds at once. A client that keeps fewer
// requests going is held the full time and shows a smaller count; one that keeps more going
// shows a larger one.
class BatchGate {
 public:
  BatchGate(int size, int blobs) : size_(size), left_(blobs) {}

  // With a size of 3 and 5 blobs, the first three requests fill the gate and open it. When they
  // have left, two blobs remain, so min(3, 2) = 2 lets the last pair through without waiting for a
  // third that will never come.
  void pass() {
    std::unique_lock lock(mutex_);
    // Counted on arrival, before any waiting, so a request beyond the limit shows up in the
    // maximum even if the gate is already open.
    most_ = std::max(most_, ++held_);
    if (held_ >= std::min(size_, left_)) {
      open_ = true;
      changed_.notify_all();
    }
    // The wait releases the mutex, which lets others arrive and be counted. A request that finds
    // the gate open passes at once; after 30 s it goes on anyway, so a wrong limit fails the test
    // instead of hanging it.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    --held_;
    --left_;
    // Closed only when the last one leaves. Closing earlier could shut in members of the batch
    // that had been notified but had not yet woken.
    if (held_ == 0)
      open_ = false;
  }

  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int size_;
  // Blobs that have not yet left the gate, including those held now; it goes down on leaving, so
  // it stays fixed while a batch fills.
  int left_;
  int held_ = 0;
  int most_ = 0;
  bool open_ = false;
};

TEST_P(DownloadLimit, HoldsHowManyBlobsComeAtOnce) {
  // A front that holds blob requests in batches of the limit before redirecting them.
  std::string target = "https://" + registry->host();
  // Declared before the front, whose handler refers to it, so it is still there for as long as
  // requests can arrive.
  BatchGate gate(GetParam(), 5);  // five blobs to fetch
  testsupport::TestHttpsServer front([&](const testsupport::TestHttpsServer::Request& request) {
    // Only blobs pass the gate. Requests for manifests would otherwise take up places and spoil
    // the count.
    if (request.target.find("/blobs/") != std::string::npos)
      gate.pass();
    return testsupport::TestHttpsServer::Response{307, {{"Location", target + request.target}}, ""};
  });
  std::string reference = "127.0.0.1:" + std::to_string(front.port()) + "/team/multi:2";
  store->pull(reference, nullptr, GetParam());
  // Equality checks both directions: a smaller number means the pull did not use its allowance, a
  // larger one that it exceeded it.
  EXPECT_EQ(gate.most(), GetParam()) << "five blobs to fetch";
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadLimit, testing::Values(1, 3));

TEST_F(RegistryPullTest, PullKilledMidwayLeavesOnlySoundBlobs) {
  // Blobs come slowly through a front, so that the pull is killed while some are still arriving.
  std::string target = "https://" + registry->host();
  // The delay applies to each blob, so with one download at a time the later blobs are still to
  // come when the first is finished.
  testsupport::TestHttpsServer front([&](const testsupport::TestHttpsServer::Request& request) {
    if (request.target.find("/blobs/") != std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return testsupport::TestHttpsServer::Response{307, {{"Location", target + request.target}}, ""};
  });
  std::string reference = "127.0.0.1:" + std::to_string(front.port()) + "/team/multi:2";
  // The pull runs in a child process so that it can be killed outright, while the front goes on
  // serving from the parent.
  pid_t child = fork();
  if (child == 0) {
    try {
      auto childStore = openImageStore(root.path());
      // SIGKILL cannot be caught, so no destructor or handler in the child gets to tidy up. It is
      // raised at the first finished item, and the limit of one download at a time keeps the other
      // blobs from being finished as well.
      childStore->pull(
          reference,
          [](const std::vector<ProgressEvent>& batch) {
            for (const auto& event : batch)
              if (event.kind == ProgressEvent::Kind::itemsAdded)
                raise(SIGKILL);
          },
          1);
    } catch (...) {
    }
    // Reached only if the pull ends without being killed. `_exit` leaves out the exit handlers and
    // destructors the child inherited from the test process, and the normal exit makes the signal
    // check below fail.
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  // Opened anew after the child's death, as the next process would do; the checks below describe
  // the store as it stands after this.
  auto reopened = openImageStore(root.path());
  EXPECT_THAT(errorOf([&] { reopened->get(reference); }), HasSubstr("image not found"));
  int blobs = 0;
  for (const auto& entry : fs::directory_iterator(root.path() / "images" / "blobs" / "sha256")) {
    ++blobs;
    // The file name is the digest's hex part, so hashing the content again shows whether a
    // half-written blob ever got its final name.
    EXPECT_EQ(runtime::images::sha256Digest(readFile(entry.path())),
              "sha256:" + entry.path().filename().string());
  }
  EXPECT_GE(blobs, 1) << "the kill came after the first blob was stored";
  // Five would mean that the whole image had arrived, and the test would then say nothing about an
  // interrupted pull.
  EXPECT_LT(blobs, 5);
  EXPECT_TRUE(fs::is_empty(root.path() / "images" / "tmp")) << "a dead pull's leftovers stay";

  // The next pull completes the image.
  EXPECT_EQ(reopened->pull(reference, nullptr).digest, images->multi.digest);
}

TEST_F(RegistryPullTest, TagThenLookup) {
  store->pull(ref("team/single:1"), nullptr);
  // The new name needs no registry: it is given to the image already stored, and looking it up
  // must lead to the same digest.
  store->tag(ref("team/single:1"), "orvane/computer:default");
  EXPECT_EQ(store->get("orvane/computer:default").digest, images->single.digest);
}

struct NotFoundCase {
  std::string repositoryAndKey;
  std::string message;
};

class RegistryNotFound : public RegistryPullTest,
                         public testing::WithParamInterface<NotFoundCase> {};

TEST_P(RegistryNotFound, SaysWhatIsMissing) {
  std::string reference = ref(GetParam().repositoryAndKey);
  std::string message = errorOf([&] { store->pull(reference, nullptr); });
  EXPECT_THAT(message, HasSubstr("pull " + reference + ": "));
  EXPECT_THAT(message, HasSubstr(GetParam().message));
  // A failed pull must not leave its reference behind, or later lookups would find a name without
  // an image.
  EXPECT_THAT(errorOf([&] { store->get(reference); }), HasSubstr("image not found"));
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryNotFound,
                         testing::Values(NotFoundCase{"team/single:nope",
                                                      "tag nope not found in repository"},
                                         NotFoundCase{"team/absent:1", "not found"},
                                         NotFoundCase{"team/single@sha256:" + std::string(64, '0'),
                                                      "not found in repository"}));

TEST_F(RegistryPullTest, DamagedBlobLeavesNothingStored) {
  ProgressSums progress;
  std::string message = errorOf([&] { store->pull(ref("team/corrupt:1"), progress.handler()); });
  // The message has to point at the damaged layer, by the first 19 characters of its digest:
  // "sha256:" and 12 hex digits.
  EXPECT_THAT(message, HasSubstr("pull " + ref("team/corrupt:1") + ": blob " +
                                 images->corruptLayer.digest.substr(0, 19)));
  EXPECT_THAT(message, HasSubstr("digest mismatch"));
  EXPECT_THAT(errorOf([&] { store->get(ref("team/corrupt:1")); }), HasSubstr("image not found"));
  EXPECT_FALSE(fs::exists(blobFile(images->corruptLayer.digest)));
  // The manifest arrived intact and before the layer, yet it may be stored only once everything it
  // names is there.
  EXPECT_FALSE(fs::exists(blobFile(images->corrupt.digest))) << "manifest stored without its layer";
  EXPECT_TRUE(fs::is_empty(root.path() / "images" / "tmp"));
}

TEST_F(RegistryPullTest, UnreachableRegistrySaysSo) {
  // A port nobody listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so `bind` lets the system pick a free one and `getsockname` reads it
  // back. As `listen` is never called and the socket is closed before the pull, the connection is
  // refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::string reference = "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/team/app:1";
  close(fd);
  std::string message = errorOf([&] { store->pull(reference, nullptr); });
  EXPECT_THAT(message, HasSubstr("pull " + reference + ": host unreachable"));
}

TEST_F(RegistryPullTest, UntrustedCertificateIsRefused) {
  // The registry keeps its certificate and only the trusted authority changes. The fixture opened
  // the store before this line, so the variable has to be read at the time of the pull.
  ScopedEnvironment certificate("SSL_CERT_FILE",
                                testsupport::testCertificates().unrelatedCaCertificate.string());
  EXPECT_THAT(errorOf([&] { store->pull(ref("team/single:1"), nullptr); }),
              HasSubstr("is not trusted"));
}

class CertificateVariable : public RegistryPullTest,
                            public testing::WithParamInterface<const char*> {};

TEST_P(CertificateVariable, NamesTheBundleToTrust) {
  std::string bundle = testsupport::testCertificates().caCertificate.string();
  // All three are cleared first, since the harness sets SSL_CERT_FILE itself and would make each
  // case pass whatever variable it names. The scopes end in reverse order, so the original values
  // come back last.
  ScopedEnvironment cleared({{"SSL_CERT_FILE", std::nullopt},
                             {"CURL_CA_BUNDLE", std::nullopt},
                             {"REQUESTS_CA_BUNDLE", std::nullopt}});
  ScopedEnvironment chosen(GetParam(), bundle);
  EXPECT_EQ(store->pull(ref("team/single:1"), nullptr).digest, images->single.digest);
}

INSTANTIATE_TEST_SUITE_P(Table, CertificateVariable,
                         testing::Values("SSL_CERT_FILE", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"));

TEST_F(RegistryPullTest, LoopbackRegistryBypassesTheProxy) {
  // A proxy that does not exist: using it would fail.
  ScopedEnvironment proxy({{"HTTPS_PROXY", "http://127.0.0.1:9"},
                           {"https_proxy", "http://127.0.0.1:9"},
                           {"NO_PROXY", std::nullopt},
                           {"no_proxy", std::nullopt}});
  EXPECT_EQ(store->pull(ref("team/single:1"), nullptr).digest, images->single.digest);
}

// A true flag gives the variable the proxy's URL, a false one a list of hosts that does not
// include the registry.
struct ProxyCase {
  const char* name;
  std::vector<std::pair<const char*, bool>> variables;  // set to the proxy's URL, or other hosts
};

class ProxyVariables : public RegistryPullTest, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyVariables, CarryThePullThroughTheProxy) {
  ConnectProxy proxy;
  ScopedEnvironment::Values values;
  // Each case starts with all four unset, so values from the harness or the surrounding
  // environment cannot decide the result; the loop after this fills in only what the case names.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
    values[name] = std::nullopt;
  // The exempt hosts do not match registry.test, so a NO_PROXY that is set but concerns other
  // hosts must not switch the proxy off.
  for (const auto& [name, isProxy] : GetParam().variables)
    values[name] = isProxy ? proxy.url() : "example.org,.example.net";
  ScopedEnvironment environment(values);
  // A name that only the proxy makes reach the registry (nothing else resolves it, and no test
  // may ask a name server).
  std::string reference = "registry.test:" + std::to_string(registry->port()) + "/team/single:1";
  EXPECT_EQ(store->pull(reference, nullptr).digest, images->single.digest);
  // The proxy's own count confirms the route, so the test does not rest only on the name being
  // impossible to resolve.
  EXPECT_GE(proxy.tunnels(), 1);
}

// Both spellings of the variables are covered, alone and together with an exemption list in the
// same spelling.
INSTANTIATE_TEST_SUITE_P(Table, ProxyVariables,
                         testing::Values(ProxyCase{"Upper", {{"HTTPS_PROXY", true}}},
                                         ProxyCase{"Lower", {{"https_proxy", true}}},
                                         ProxyCase{"OtherHostsExempt",
                                                   {{"HTTPS_PROXY", true}, {"NO_PROXY", false}}},
                                         ProxyCase{"OtherHostsExemptLower",
                                                   {{"https_proxy", true}, {"no_proxy", false}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace runtime
