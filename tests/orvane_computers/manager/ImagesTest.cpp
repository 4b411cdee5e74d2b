/*
 * Checks how references are resolved to digests, how an alias is downloaded on demand, and what
 * the image status reports meanwhile. The store counts its lookups and pulls, and its pull gate
 * holds a download open, so a test can wait until the callers have reached a known point before
 * letting it go on. Callers that ask for the alias during a download share it, and the status
 * follows its byte counts until it is done or has failed. Imports and malformed references are
 * covered at the end.
 */
#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include "ManagerFixture.h"
#include "runtime/Error.h"

using namespace computers;

using Kind = runtime::ProgressEvent::Kind;
using namespace std::string_literals;

namespace {

// Runs detached, so it takes the manager and the reference by value to keep them alive after the
// caller's statement has ended. The two strings are pointers into the test, which has to wait for
// the result before they go away. Success fills digest and failure fills error, so a test can tell
// the end by one of them no longer being empty.
asio::awaitable<void> resolveInto(std::shared_ptr<Computers> computers, std::string reference,
                                  std::string* digest, std::string* error) {
  try {
    *digest = co_await computers->resolveImage(reference);
  } catch (const std::exception& failure) {
    *error = failure.what();
  }
}

// For eventually(): the alias's download shows `expected`.
std::function<asio::awaitable<bool>()> statusIs(std::shared_ptr<Computers> computers,
                                                DownloadProgress expected) {
  // The coroutine reads its captures from the lambda object, so the returned function has to stay
  // alive while an awaitable made by it is running.
  return [computers, expected]() -> asio::awaitable<bool> {
    auto status = co_await computers->imageStatus();
    co_return status.at(aliasReference) == expected;
  };
}

}  // namespace

TEST_F(ManagerTest, ResolvingAStoredImageGivesItsDigestWithoutDownloading) {
  run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await computers->resolveImage("docker.io/library/plain:1"), "sha256:plain");
    EXPECT_EQ(store->pulls, 0);
    auto status = co_await computers->imageStatus();
    // Resolving another image leaves the alias as it was: nothing counted and not done.
    EXPECT_EQ(status.at(aliasReference), (DownloadProgress{0, 0, false, std::nullopt}));
  });
}

TEST_F(ManagerTest, ResolvingAnUnknownReferenceThatIsNoAliasIs404) {
  run([&]() -> asio::awaitable<void> {
    co_await expectServiceError(computers->resolveImage("docker.io/library/absent:1"), 404,
                                "no such image docker.io/library/absent:1");
    // The source itself is no alias: only the alias is downloaded on demand.
    co_await expectServiceError(computers->resolveImage(sourceReference), 404,
                                "no such image " + sourceReference);
    EXPECT_EQ(store->pulls, 0);
  });
}

TEST_F(ManagerTest, ConcurrentResolvesOfAnAliasShareOneDownload) {
  store->pullGate.close();
  run([&]() -> asio::awaitable<void> {
    std::string first, second, firstError, secondError;
    asio::co_spawn(io, resolveInto(computers, aliasReference, &first, &firstError), asio::detached);
    asio::co_spawn(io, resolveInto(computers, aliasReference, &second, &secondError),
                   asio::detached);
    co_await eventually([&] { return store->pullGate.waiting() == 1; }, "the pull to start");
    // One waiting pull does not show that the second caller has arrived. Both lookups must have
    // happened before the gate opens, or the second could find the finished image and no sharing
    // would be tested.
    co_await eventually([&] { return store->lookups == 2; }, "both lookups");
    co_await drained();
    EXPECT_EQ(store->pulls, 1);
    auto status = co_await computers->imageStatus();
    EXPECT_FALSE(status.at(aliasReference).done);
    store->pullGate.open();
    co_await eventually([&] { return !first.empty() && !second.empty(); }, "both resolves");
    // The digest contains the source reference, which shows that the alias was pulled from its
    // source and not under its own name.
    EXPECT_EQ(first, "sha256:pulled-" + sourceReference);
    EXPECT_EQ(second, first);
    EXPECT_EQ(firstError + secondError, "");
    EXPECT_EQ(store->pulls, 1);
    status = co_await computers->imageStatus();
    EXPECT_TRUE(status.at(aliasReference).done);
    // The alias is in the store now: no second download.
    EXPECT_EQ(co_await computers->resolveImage(aliasReference), first);
    EXPECT_EQ(store->pulls, 1);
  });
}

TEST_F(ManagerTest, AFailedDownloadShowsInTheStatusAndTheNextCallStartsAfresh) {
  // The failure applies to one pull, so the later attempt in this test can succeed.
  store->failNextPulls(1, "connect registry.test: Connection refused");
  store->setPullProgress({{{Kind::totalBytesAdded, 1000}, {Kind::bytesAdded, 10}}});
  store->pullGate.close();
  run([&]() -> asio::awaitable<void> {
    std::string first, second, firstError, secondError;
    asio::co_spawn(io, resolveInto(computers, aliasReference, &first, &firstError), asio::detached);
    asio::co_spawn(io, resolveInto(computers, aliasReference, &second, &secondError),
                   asio::detached);
    co_await eventually([&] { return store->pullGate.waiting() == 1; }, "the pull to start");
    // Both callers are past their store lookups and wait on the one download.
    co_await eventually([&] { return store->lookups == 2; }, "both lookups");
    co_await drained();
    store->pullGate.open();
    co_await eventually([&] { return !firstError.empty() && !secondError.empty(); },
                        "both resolves to fail");
    // Both callers get the error with the source reference in front, while the status below
    // carries the bare reason.
    const std::string message =
        "could not download " + sourceReference + ": connect registry.test: Connection refused";
    EXPECT_EQ(firstError, message);
    EXPECT_EQ(secondError, message);
    EXPECT_EQ(store->pulls, 1);

    auto status = co_await computers->imageStatus();
    // The counts reached before the failure, 10 of 1000 bytes, stay visible beside the error.
    EXPECT_EQ(status.at(aliasReference),
              (DownloadProgress{10, 1000, false, "connect registry.test: Connection refused"}));

    // With no progress events left, counts other than zero in the second attempt could only be
    // leftovers of the first.
    store->setPullProgress({});
    store->pullGate.close();
    status = co_await computers->downloadImages();
    co_await eventually([&] { return store->pullGate.waiting() == 1; }, "a second pull");
    EXPECT_EQ(store->pulls, 2);
    status = co_await computers->imageStatus();
    // The new attempt has cleared the old error and the old counts, although it has not finished.
    EXPECT_EQ(status.at(aliasReference), (DownloadProgress{0, 0, false, std::nullopt}));
    store->pullGate.open();
    // The status is polled because opening the gate merely lets the pull go on; it is not marked
    // done at that moment.
    co_await eventually(statusIs(computers, DownloadProgress{0, 0, true, std::nullopt}),
                        "the pull to end");
    status = co_await computers->imageStatus();
    EXPECT_EQ(status.at(aliasReference), (DownloadProgress{0, 0, true, std::nullopt}));
  });
}

TEST_F(ManagerTest, ProgressAddsTheByteEventsAndIgnoresItemEvents) {
  // The byte events add up to 100 + 200 + 300 = 600 of 1000. If the item events were counted as
  // well, the result would be 601 of 1003.
  store->setPullProgress({
      {{Kind::bytesAdded, 100}, {Kind::itemsAdded, 1}, {Kind::totalBytesAdded, 1000}},
      {{Kind::bytesAdded, 200}, {Kind::totalItemsAdded, 3}},
      {{Kind::bytesAdded, 300}},
  });
  store->pullGate.close();
  run([&]() -> asio::awaitable<void> {
    auto status = co_await computers->downloadImages();
    co_await eventually([&] { return store->pullGate.waiting() == 1; }, "the pull to start");
    co_await eventually(statusIs(computers, DownloadProgress{600, 1000, false, std::nullopt}),
                        "the progress while the pull runs");
    store->pullGate.open();
    co_await eventually(statusIs(computers, DownloadProgress{600, 1000, true, std::nullopt}),
                        "the pull to end");
    status = co_await computers->imageStatus();
    EXPECT_EQ(status.at(aliasReference), (DownloadProgress{600, 1000, true, std::nullopt}));
  });
}

TEST_F(ManagerTest, StatusWithoutDownloadAsksTheStore) {
  run([&]() -> asio::awaitable<void> {
    auto status = co_await computers->imageStatus();
    EXPECT_EQ(status.size(), 1u);
    EXPECT_FALSE(status.at(aliasReference).done);
    // Puts the image into the store without a download, so there is no progress to report and done
    // must come from the store itself. The byte counts therefore stay at zero.
    store->add(aliasReference, "sha256:loaded");
    status = co_await computers->imageStatus();
    EXPECT_EQ(status.at(aliasReference), (DownloadProgress{0, 0, true, std::nullopt}));
    EXPECT_EQ(store->pulls, 0);
  });
}

TEST_F(ManagerTest, DownloadImagesAnswersWhileTheDownloadRuns) {
  store->pullGate.close();
  run([&]() -> asio::awaitable<void> {
    auto status = co_await computers->downloadImages();
    EXPECT_FALSE(status.at(aliasReference).done);
    co_await eventually([&] { return store->pullGate.waiting() == 1; }, "the pull to start");
    // An inspect of the alias joins the running download.
    std::string digest, error;
    // Earlier calls may have made lookups of their own, so the test waits for one more than the
    // current count instead of a fixed number.
    const int lookupsBefore = store->lookups;
    asio::co_spawn(io, resolveInto(computers, aliasReference, &digest, &error), asio::detached);
    co_await eventually([&] { return store->lookups == lookupsBefore + 1; }, "the lookup");
    co_await drained();
    // Still empty: the resolve is waiting for the running download and has not failed or returned
    // early.
    EXPECT_EQ(digest, "");
    store->pullGate.open();
    co_await eventually([&] { return !digest.empty(); }, "the joined resolve");
    EXPECT_EQ(store->pulls, 1);
  });
}

TEST_F(ManagerTest, LoadImagesGivesTheImportedReferencesOrTheStoresError) {
  store->setLoadResult(
      {{"docker.io/library/a:1", "sha256:a"}, {"docker.io/library/b:2", "sha256:b"}}, std::nullopt);
  run([&]() -> asio::awaitable<void> {
    auto references = co_await computers->loadImages(root / "layout");
    EXPECT_EQ(references,
              (std::vector<std::string>{"docker.io/library/a:1", "docker.io/library/b:2"}));
    // The imported image is in the store and resolves without a download.
    EXPECT_EQ(co_await computers->resolveImage("docker.io/library/b:2"), "sha256:b");
    store->setLoadResult({}, "read \"/x/oci-layout\": No such file or directory");
    try {
      co_await computers->loadImages(root / "x");
      ADD_FAILURE() << "the import should fail";
    } catch (const runtime::Error& error) {
      // The store's message must arrive unchanged, with nothing put in front of it.
      EXPECT_STREQ(error.what(), "read \"/x/oci-layout\": No such file or directory");
    }
  });
}

TEST_F(ManagerTest, MalformedReferencesAre400NamingTheProblemWhileWellFormedOnesAre404) {
  struct Case {
    std::string reference;
    int status;
    std::string message;
  };
  // The status separates the two kinds of failure: 400 for text that cannot be a reference, 404
  // for a valid one that is not in the store. In "registry.test:5000/Team/app" the colon belongs
  // to the host's port and does not start a tag, so the complaint is about the upper-case Team.
  // The s suffix on the NUL case keeps the whole text; a plain literal would end at the NUL when
  // made into a string.
  const std::vector<Case> cases = {
      {"", 400, "invalid image reference \"\": empty"},
      {":", 400, "invalid image reference \":\": bad tag \"\""},
      {"a@sha256:zz", 400,
       "invalid image reference \"a@sha256:zz\": the digest must be sha256: and 64 lowercase "
       "hexadecimal characters"},
      {"Library/Debian", 400,
       "invalid image reference \"Library/Debian\": repository names must be lowercase"},
      {"debian:bad tag", 400, "invalid image reference \"debian:bad tag\": bad tag \"bad tag\""},
      {"debian:12", 404, "no such image debian:12"},
      {"x\0y"s, 400, "invalid image reference \"x\0y\": bad repository component \"x\0y\""s},
      // An upper-case first component names a registry host, as in Docker's references.
      {"UPPER/case", 404, "no such image UPPER/case"},
      {"registry.test:5000/Team/app", 400,
       "invalid image reference \"registry.test:5000/Team/app\": repository names must be "
       "lowercase"},
  };
  run([&]() -> asio::awaitable<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.reference);
      co_await expectServiceError(computers->resolveImage(c.reference), c.status, c.message);
      ComputerSpec spec;
      spec.image = c.reference;
      // Creating a computer must refuse the reference with the same status and message as
      // resolving it.
      co_await expectServiceError(computers->createComputer(spec), c.status, c.message);
    }
    EXPECT_EQ(store->pulls, 0);
    // A refused create must not leave a computer behind.
    EXPECT_TRUE((co_await computers->listComputers()).empty());
  });
}
