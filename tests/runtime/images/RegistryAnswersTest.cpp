// How a pull reports registries that answer badly, against a stand-in registry that serves
// fixed answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "runtime/Error.h"
#include "runtime/images/Digest.h"
#include "runtime/images/ImageStore.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpsServer.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::TestHttpsServer;

using Answers = std::map<std::string, TestHttpsServer::Response>;

const std::string ociManifest = "application/vnd.oci.image.manifest.v1+json";

// The type defaults to the OCI manifest type, as most cases answer with a manifest; the fields
// left out of the response keep their defaults, including the pause between bytes.
TestHttpsServer::Response json(const std::string& body, const std::string& type = ociManifest) {
  return {200, {{"Content-Type", type}}, body};
}

// A manifest whose one layer is `declared` bytes long and has the digest of `content`.
std::string manifestFor(const std::string& content, int64_t declared, const std::string& config) {
  // The size is passed apart from the content so that a case can misstate it while the digest
  // stays right. The extra pair of braces around the layer makes `layers` an array of one object;
  // without it the JSON library would build an object instead.
  nlohmann::json manifest = {{"schemaVersion", 2},
                             {"mediaType", ociManifest},
                             {"config",
                              {{"mediaType", "application/vnd.oci.image.config.v1+json"},
                               {"digest", runtime::images::sha256Digest(config)},
                               {"size", config.size()}}},
                             {"layers",
                              {{{"mediaType", "application/vnd.oci.image.layer.v1.tar"},
                                {"digest", runtime::images::sha256Digest(content)},
                                {"size", declared}}}}};
  return manifest.dump();
}

// `answers` is a function, so the bodies and digests are built when the test runs. `name` becomes
// the test's suffix and has to be a valid, unique test name. `message` is matched as a part of the
// error by RegistryAnswers, but as all the text after the "pull ...: " prefix by
// TricklingRegistry.
struct AnswersCase {
  std::string name;
  std::function<Answers()> answers;
  std::string message;
};

class RegistryAnswers : public testing::TestWithParam<AnswersCase> {};

// Pulls "team/app:1" into a store at `root` from a stand-in registry serving `answers`. Gives
// the reference pulled and the pull's error text ("(no error)" when it succeeds).
std::pair<std::string, std::string> pullFrom(const Answers& answers, const fs::path& root,
                                             const PullDeadlines& deadlines = {}) {
  setenv("SSL_CERT_FILE", testsupport::testCertificates().caCertificate.c_str(), 1);
  // The handler holds `answers` by reference, which is sound because the server is destroyed
  // before this function returns to the caller that owns the map.
  TestHttpsServer registry([&](const TestHttpsServer::Request& request) {
    // Targets must match exactly. Whatever a case leaves out gets the 404 below, so a case can
    // make a blob go missing simply by not listing it.
    auto found = answers.find(request.target);
    if (found != answers.end())
      return found->second;
    return TestHttpsServer::Response{404, {}, R"({"errors":[{"code":"BLOB_UNKNOWN"}]})"};
  });
  auto store = openImageStore(root, deadlines);
  // The port is known only once the server runs, so the reference is built here and handed back
  // for the callers to put into the text they expect.
  std::string reference = "127.0.0.1:" + std::to_string(registry.port()) + "/team/app:1";
  try {
    store->pull(reference, nullptr);
    // A pull that wrongly succeeds then fails the caller's match with readable text. Exceptions
    // other than Error are not caught, and fail the test by themselves.
    return {reference, "(no error)"};
  } catch (const Error& error) {
    return {reference, error.what()};
  }
}

TEST_P(RegistryAnswers, AreReportedInWords) {
  testsupport::TemporaryFolder root{"orvane-answers-store"};
  auto [reference, message] = pullFrom(GetParam().answers(), root.path());
  EXPECT_THAT(message, HasSubstr("pull " + reference + ": "));
  EXPECT_THAT(message, HasSubstr(GetParam().message));
  // A failed pull may leave neither partial downloads nor a recorded name. `is_empty` throws for a
  // path that does not exist, so this also requires the store to have created its tmp folder.
  EXPECT_TRUE(fs::is_empty(root.path() / "images" / "tmp"));
  EXPECT_FALSE(fs::exists(root.path() / "images" / "references.json"));
}

const std::string config = R"({"architecture":"amd64","os":"linux"})";
// These are 11 bytes, a number the cases with a wrong size rely on: one declares 4 and the other
// 100.
const std::string layer = "layer bytes";
const std::string manifestPath = "/v2/team/app/manifests/1";
std::string blobPath(const std::string& bytes) {
  return "/v2/team/app/blobs/" + runtime::images::sha256Digest(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryAnswers,
    testing::Values(
        AnswersCase{"BasicAuthentication",
                    [] {
                      return Answers{
                          {manifestPath,
                           {401, {{"WWW-Authenticate", R"(Basic realm="registry")"}}, ""}}};
                    },
                    "the registry asks for a user name and password"},
        AnswersCase{"Forbidden",
                    [] {
                      return Answers{
                          {manifestPath,
                           {403, {}, R"({"errors":[{"code":"DENIED","message":"no"}]})"}}};
                    },
                    "/team/app denied by 127.0.0.1:"},
        AnswersCase{"ServerError",
                    [] {
                      return Answers{{manifestPath, {503, {}, "busy"}}};
                    },
                    "answered HTTP 503 for tag 1"},
        AnswersCase{"TooManyRequests",
                    [] {
                      return Answers{{manifestPath, {429, {}, ""}}};
                    },
                    "too many requests"},
        AnswersCase{"NotJson",
                    [] {
                      return Answers{{manifestPath, json("<html>")}};
                    },
                    "manifest is not a JSON object"},
        AnswersCase{"SchemaOne",
                    [] {
                      return Answers{{manifestPath, json(R"({"schemaVersion":1,"name":"x"})")}};
                    },
                    "Docker schema 1 manifests are not supported"},
        AnswersCase{"UnknownManifestType",
                    [] {
                      return Answers{
                          {manifestPath, json(R"({"schemaVersion":2,"mediaType":"text/plain"})")}};
                    },
                    "unsupported manifest type \"text/plain\""},
        AnswersCase{
            "AnnouncedDigestDiffers",
            [] {
              // The manifest itself is correct and its blobs are never asked for: the announced
              // digest alone must stop the pull, before anything the manifest lists is fetched.
              auto answer = json(manifestFor(layer, layer.size(), config));
              answer.headers.push_back({"Docker-Content-Digest", "sha256:" + std::string(64, 'e')});
              return Answers{{manifestPath, answer}};
            },
            "digest mismatch: the registry announced sha256:eeee"},
        AnswersCase{"BlobLongerThanDeclared",
                    [] {
                      // The layer's digest is right and only its size is wrong: 11 bytes arrive
                      // where 4 were declared, so the length check has to catch it without help
                      // from the digest.
                      return Answers{{manifestPath, json(manifestFor(layer, 4, config))},
                                     {blobPath(config), {200, {}, config}},
                                     {blobPath(layer), {200, {}, layer}}};
                    },
                    "is larger than the 4 bytes its manifest says"},
        AnswersCase{"BlobShorterThanDeclared",
                    [] {
                      // The opposite case: the answer ends normally after 11 bytes, though the
                      // manifest promised 100. The end of the response must not be taken for the
                      // end of the blob.
                      return Answers{{manifestPath, json(manifestFor(layer, 100, config))},
                                     {blobPath(config), {200, {}, config}},
                                     {blobPath(layer), {200, {}, layer}}};
                    },
                    "received 11 of 100 bytes"},
        AnswersCase{"BlobMissing",
                    [] {
                      return Answers{{manifestPath, json(manifestFor(layer, layer.size(), config))},
                                     {blobPath(config), {200, {}, config}}};
                    },
                    "not found in repository"},
        AnswersCase{"UnsupportedDigest",
                    [] {
                      // The body is joined by hand because the raw strings cannot contain the
                      // media type constant. With no layers listed, the configuration's digest is
                      // the only one that can be refused.
                      return Answers{
                          {manifestPath,
                           json(R"({"schemaVersion":2,"mediaType":")" + ociManifest +
                                R"(","config":{"digest":"sha512:ab","size":2},"layers":[]})")}};
                    },
                    "unsupported digest \"sha512:ab\""},
        AnswersCase{"ConfigurationOverItsBounds",
                    [] {
                      // The blob is served with its true digest and size, so it passes the
                      // download checks and is refused for its content. 5000 entries of three
                      // characters make only about 30 KB of JSON, so it is the number of entries
                      // that goes over the bound.
                      nlohmann::json env = std::vector<std::string>(5000, "A=1");
                      std::string large = nlohmann::json{{"config", {{"Env", env}}}}.dump();
                      return Answers{{manifestPath, json(manifestFor(layer, layer.size(), large))},
                                     {blobPath(large), {200, {}, large}},
                                     {blobPath(layer), {200, {}, layer}}};
                    },
                    "5000 environment entries, more than the 4096 allowed"}),
    [](const auto& info) { return info.param.name; });

class TricklingRegistry : public testing::TestWithParam<AnswersCase> {};

// A registry that sends a byte now and then never trips the stall limit: the deadline of each
// request ends the pull, and the message says which one it was.
TEST_P(TricklingRegistry, IsCutOffAtTheRequestsDeadline) {
  testsupport::TemporaryFolder root{"orvane-answers-store"};
  // Short deadlines keep the test quick. The blob's allowance is the grace plus its size at the
  // floor rate: for 200 bytes at 1 MiB/s the second part is about 0.2 ms, so the total still reads
  // as 1.5 s.
  PullDeadlines deadlines;
  deadlines.document = std::chrono::milliseconds(1000);
  deadlines.blobGrace = std::chrono::milliseconds(1500);
  deadlines.blobFloorBytesPerSecond = 1 << 20;
  auto [reference, message] = pullFrom(GetParam().answers(), root.path(), deadlines);
  // The whole text is compared, not a part of it, so the message has to name the right request and
  // the right limit and nothing else.
  EXPECT_EQ(message, "pull " + reference + ": " + GetParam().message);
  EXPECT_FALSE(fs::exists(root.path() / "images" / "references.json"));
}

// Each byte 40 ms after the last: 25 bytes a second, far above the stall limit.
constexpr std::chrono::milliseconds trickle{40};
// At 40 ms a byte these 200 bytes need about 8 s, well past the 1.5 s allowed, so the deadline is
// certain to come first.
const std::string longLayer(200, 'l');

INSTANTIATE_TEST_SUITE_P(
    Table, TricklingRegistry,
    testing::Values(
        AnswersCase{"Manifest",
                    [] {
                      // Only the manifest is served, as the pull must end before it knows of any
                      // blob. More than 25 bytes at this pace already exceed the 1 s deadline, and
                      // the manifest is far longer.
                      auto answer = json(manifestFor(layer, layer.size(), config));
                      answer.pause = trickle;
                      return Answers{{manifestPath, answer}};
                    },
                    "tag 1 took longer than the 1 s a manifest may take"},
        AnswersCase{"Blob",
                    [] {
                      // The manifest and configuration arrive at full speed, so only the layer can
                      // run out of time. The message shortens the digest to 19 characters:
                      // "sha256:" and 12 hex digits.
                      return Answers{
                          {manifestPath, json(manifestFor(longLayer, longLayer.size(), config))},
                          {blobPath(config), {200, {}, config}},
                          {blobPath(longLayer), {200, {}, longLayer, trickle}}};
                    },
                    "blob " + runtime::images::sha256Digest(longLayer).substr(0, 19) +
                        ": the download took longer than the 1.5 s allowed for 200 bytes (1.5 s, "
                        "then 1 MiB/s)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace runtime
