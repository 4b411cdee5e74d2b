#include <gtest/gtest.h>

#include <fstream>

#include "ManagerFixture.h"
#include "runtime/Error.h"
#include "tests/support/FileContents.h"

using namespace computers;

using testsupport::readFile;

// Creation only records the computer: no container exists until the first start, which the empty
// container list confirms.
TEST_F(ManagerTest, CreateFillsTheDefaultsAndSavesTheRecord) {
  run([&]() -> asio::awaitable<void> {
    ComputerSpec request;
    request.image = "docker.io/library/plain:1";
    ComputerState state = co_await computers->createComputer(request);
    const ComputerRecord& record = state.record;
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.ip);
    // The full identifier has 64 characters; other tests use its first 12 as the hostname and as a
    // short reference.
    EXPECT_EQ(record.id.size(), 64u);
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.image, "docker.io/library/plain:1");
    // The digest is the one SetUp() registered for this image, so the record holds the resolved
    // image and not just its reference.
    EXPECT_EQ(record.imageId, "sha256:plain");
    EXPECT_EQ(record.workingDir, "/");
    EXPECT_TRUE(record.labels.empty() && record.env.empty() && record.binds.empty());
    EXPECT_EQ(record.user, "");
    // Sizes that were not asked for stay unset in the record. The numbers are chosen at start, as
    // the start test shows with 2 processors and 4 GiB.
    EXPECT_FALSE(record.cmd || record.memoryBytes || record.cpus || record.meta);
    EXPECT_TRUE(manager->containers().empty());

    RecordMap saved = readRecords(root / "computers.json");
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved.contains(record.id));
  });
}

// An unset image and an empty one are told apart, and each has its own message. Names must be
// unique, but having no name is not a name that can be taken.
TEST_F(ManagerTest, CreateRefusesAMissingImageAndATakenName) {
  run([&]() -> asio::awaitable<void> {
    co_await expectServiceError(computers->createComputer(ComputerSpec()), 400,
                                "image is required");
    ComputerSpec request;
    request.image = "";
    co_await expectServiceError(computers->createComputer(request), 400,
                                "invalid image reference \"\": empty");

    co_await createComputer();
    co_await createComputer();  // unnamed computers may be many
    ComputerSpec named;
    named.name = "web";
    co_await createComputer(named);
    // createComputer() of the fixture fills in the image on its own copy of the request, so it is
    // still unset here and has to be given for the direct call.
    named.image = "docker.io/library/plain:1";
    co_await expectServiceError(computers->createComputer(named), 409,
                                "a computer named web already exists");
    // Canonically equivalent spellings are one name: "é" precomposed and decomposed.
    named.name = "caf\xc3\xa9";
    co_await createComputer(named);
    // The bytes c3 a9 are U+00E9, while this is a plain e followed by cc 81, the combining accent
    // U+0301. The error quotes the spelling of the refused request, not the stored one.
    named.name = "cafe\xcc\x81";
    co_await expectServiceError(computers->createComputer(named), 409,
                                "a computer named cafe\xcc\x81 already exists");
    // Two unnamed computers, web and the first accented name make four; the refused requests left
    // nothing behind.
    EXPECT_EQ((co_await computers->listComputers()).size(), 4u);
  });
}

// Follows one start from the image's config and the request to the container's config, so a change
// in how the two are merged shows up here.
TEST_F(ManagerTest, StartConfiguresTheContainerFromImageAndRecord) {
  runtime::ImageConfig image;
  image.env = std::vector<std::string>{"PATH=/usr/bin", "HOME=/root"};
  image.entrypoint = std::vector<std::string>{"/bin/sh", "-c"};
  image.cmd = std::vector<std::string>{"run"};
  image.user = "1000:50";
  image.workingDir = "/image-dir";
  store->add("docker.io/library/configured:1", "sha256:configured", image);
  const std::string a = (folder.path() / "a").string(), c = (folder.path() / "c").string();
  // Both folders have to exist before the create call, since a bind whose host folder is missing
  // is refused there.
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(c);
  run([&]() -> asio::awaitable<void> {
    ComputerSpec request;
    request.image = "docker.io/library/configured:1";
    request.env = std::vector<std::string>{"HOME=/home/u", "X=1"};
    // Two of the six entries give no mount: "/alone" has a single piece and ":/e" has nothing
    // before its colon. The doubled colon in the fifth adds no piece, so it still shares a at /g.
    // The four that remain are exactly the number a computer may share.
    request.binds = std::vector<std::string>{a + ":/b", c + ":/d:ro", "/alone",
                                             ":/e",     a + "::/g",   c + ":/h:rw"};
    const std::string id = co_await createComputer(request);
    ComputerState state = co_await computers->startComputer(id);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.ip, "192.168.64.2");

    auto containers = manager->containersOf(id);
    EXPECT_EQ(containers.size(), 1u);
    const runtime::ContainerConfig& config = containers.at(0)->config();
    // HOME is in both lists: the request's value replaces the image's in the same position, and X,
    // which only the request has, is appended.
    EXPECT_EQ(config.process.environment,
              (std::vector<std::string>{"PATH=/usr/bin", "HOME=/home/u", "X=1"}));
    // With no cmd in the request, the arguments are the image's entrypoint followed by its cmd.
    EXPECT_EQ(config.process.arguments, (std::vector<std::string>{"/bin/sh", "-c", "run"}));
    // The image's /image-dir is not used: the request names no working folder, and the process
    // gets "/".
    EXPECT_EQ(config.process.workingDir, "/");
    // The image's "1000:50" is split at the colon into a numeric user and group.
    EXPECT_EQ(config.process.user.uid, 1000u);
    EXPECT_EQ(config.process.user.gid, 50u);
    EXPECT_EQ(config.hostname, id.substr(0, 12));
    EXPECT_FALSE(config.hosts.entries.empty());
    // The computer's own entry comes last in the hosts file and maps its address to its short
    // hostname.
    EXPECT_EQ(config.hosts.entries.back().ipAddress, "192.168.64.2");
    EXPECT_EQ(config.hosts.entries.back().hostnames, std::vector<std::string>{id.substr(0, 12)});
    EXPECT_EQ(config.cpus, 2);
    EXPECT_EQ(config.memoryBytes, 4ull << 30);
    EXPECT_EQ(containers.at(0)->resources.cpus, 2);
    // The virtual machine is given 128 MiB more than the container's own limit: 4096 + 128 = 4224
    // MiB.
    EXPECT_EQ(containers.at(0)->resources.memoryBytes, (4ull << 30) + (128ull << 20));
    // On a first start there is no root filesystem to attach, so the manager is asked to make one.
    EXPECT_FALSE(containers.at(0)->rootfs.existing);

    // Flattened into tuples so that one comparison covers the content, the number and the order of
    // the mounts.
    std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>>> mounts;
    for (const auto& mount : config.mounts) {
      mounts.emplace_back(mount.type, mount.source, mount.destination, mount.options);
    }
    using Options = std::vector<std::string>;
    // Only "ro" becomes a mount option; "rw" gives the same empty options as no mode at all. The
    // shared memory mount follows the binds.
    EXPECT_EQ(mounts, (decltype(mounts){{"virtiofs", a, "/b", Options{}},
                                        {"virtiofs", c, "/d", Options{"ro"}},
                                        {"virtiofs", a, "/g", Options{}},
                                        {"virtiofs", c, "/h", Options{}},
                                        {"tmpfs", "tmpfs", "/dev/shm", Options{"size=256m"}}}));

    // Both streams go to one log file, appended to.
    EXPECT_TRUE(config.process.standardOutput);
    EXPECT_EQ(config.process.standardOutput, config.process.standardError);
    config.process.standardOutput->write("out\n");
    config.process.standardError->write("err\n");
    EXPECT_EQ(readFile(root / "logs" / (id + ".log")), "out\nerr\n");

    ExecTarget target = co_await computers->execTarget(id);
    EXPECT_EQ(target.container, containers.at(0));
    // A later exec gets the merged environment of the main process, not the shorter list from the
    // request.
    EXPECT_EQ(target.environment, config.process.environment);
    EXPECT_EQ(target.record.id, id);
  });
}

// Each row starts a computer of its own from the same image, whose entrypoint and user apply only
// where the request gives none.
TEST_F(ManagerTest, ArgumentsAndUserComeFromTheRecordBeforeTheImage) {
  runtime::ImageConfig image;
  image.entrypoint = std::vector<std::string>{"/entry"};
  image.user = "daemon";
  store->add("docker.io/library/entry:1", "sha256:entry", image);
  struct Case {
    std::optional<std::vector<std::string>> cmd;
    std::string user;
    std::vector<std::string> arguments;
    // A user given by name leaves this at 0 and is passed on in username; a numeric one sets this
    // and leaves username empty.
    uint32_t uid;
    std::string username;
  };
  // In the second row the requested cmd replaces the image's entrypoint instead of being added to
  // it. The last row shows that a cmd that is set but empty is not the same as an unset one: it
  // gives no arguments at all, where the first row falls back to /entry.
  std::vector<Case> cases = {
      {std::nullopt, "", {"/entry"}, 0, "daemon"},
      {std::vector<std::string>{"sleep", "5"}, "", {"sleep", "5"}, 0, "daemon"},
      {std::nullopt, "42", {"/entry"}, 42, ""},
      {std::vector<std::string>{}, "alice", {}, 0, "alice"},
  };
  run([&]() -> asio::awaitable<void> {
    for (const Case& c : cases) {
      ComputerSpec request;
      request.image = "docker.io/library/entry:1";
      request.cmd = c.cmd;
      request.user = c.user;
      const std::string id = co_await createComputer(request);
      co_await computers->startComputer(id);
      // The vector is a temporary, but the manager's own list keeps the container alive after it
      // is gone.
      const auto& config = manager->containersOf(id).at(0)->config();
      EXPECT_EQ(config.process.arguments, c.arguments) << "user " << c.user;
      EXPECT_EQ(config.process.user.uid, c.uid) << "user " << c.user;
      EXPECT_EQ(config.process.user.username, c.username) << "user " << c.user;
    }
  });
}

TEST_F(ManagerTest, ALaterStartAttachesTheSameRootFilesystemAndAppendsToTheLog) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    manager->containersOf(id).at(0)->config().process.standardOutput->write("first run\n");
    // The stop is needed between the two starts, because starting a running computer makes no new
    // container.
    EXPECT_FALSE((co_await computers->stopComputer(id)).running);
    co_await computers->startComputer(id);
    auto containers = manager->containersOf(id);
    EXPECT_EQ(containers.size(), 2u);
    // The first start left this file behind, and the second passes its path on instead of asking
    // for a new filesystem, so changes made inside the computer last across a stop.
    EXPECT_EQ(containers.at(1)->rootfs.existing, root / "containers" / id / "rootfs.ext4");
    containers.at(1)->config().process.standardOutput->write("second run\n");
    // The first line is still there only because the second start opened the log for appending and
    // did not truncate it.
    EXPECT_EQ(readFile(root / "logs" / (id + ".log")), "first run\nsecond run\n");
  });
}

// A repeated start succeeds and reports the running state, so a caller need not check first. A
// second container would use the same root filesystem at the same time.
TEST_F(ManagerTest, StartingARunningComputerMakesNoSecondContainer) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    ComputerState again = co_await computers->startComputer(id);
    EXPECT_TRUE(again.running);
    EXPECT_EQ(manager->containersOf(id).size(), 1u);
  });
}

TEST_F(ManagerTest, AFailedStartStopsTheHalfMadeContainerAndRecordsNothing) {
  manager->failStart = true;
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    // Caught by hand, since expectServiceError() accepts nothing but a ServiceError and here the
    // runtime's own error reaches the caller.
    try {
      co_await computers->startComputer(id);
      ADD_FAILURE() << "the start should fail";
    } catch (const runtime::Error& error) {
      EXPECT_STREQ(error.what(), "start main process: no such file");
    }
    auto containers = manager->containersOf(id);
    EXPECT_EQ(containers.size(), 1u);
    // Exactly one stop: the cleanup after the failure ends the machine and does not repeat itself.
    EXPECT_EQ(containers.at(0)->stops, 1);
    EXPECT_FALSE(containers.at(0)->live());
    // The address was allocated while the container was created, so the failed start has to give
    // it back.
    EXPECT_FALSE(manager->network_.allocated().contains(id));
    EXPECT_FALSE((co_await computers->inspectComputer(id)).running);
    manager->failStart = false;
    EXPECT_TRUE((co_await computers->startComputer(id)).running);
    // The root filesystem written by the failed start is used again.
    EXPECT_TRUE(manager->containersOf(id).at(1)->rootfs.existing);
  });
}

// These sizes are accepted by create and refused only by start, with status 400 and a message that
// repeats the number.
TEST_F(ManagerTest, SizesTheVirtualMachineCannotTakeFailTheStartClearly) {
  struct Case {
    std::optional<int64_t> cpus;
    std::optional<uint64_t> memoryBytes;
    std::string message;
  };
  // Adding the 128 MiB overhead to this value would wrap round: (2^64 - 1) + 2^27 becomes 2^27 -
  // 1, a small size that would look acceptable. The refusal therefore has to come before such a
  // sum is used.
  const uint64_t largest = std::numeric_limits<uint64_t>::max();
  std::vector<Case> cases = {
      {0, std::nullopt, "cannot start with 0 processors: a computer needs at least 1"},
      {-3, std::nullopt, "cannot start with -3 processors: a computer needs at least 1"},
      {256, std::nullopt, "cannot start with 256 processors: at most 255 are supported"},
      {std::nullopt, largest,
       "cannot start with " + std::to_string(largest) +
           " bytes of memory: with the virtual machine's overhead it exceeds the largest size"},
  };
  run([&]() -> asio::awaitable<void> {
    for (const Case& c : cases) {
      ComputerSpec request;
      request.cpus = c.cpus;
      request.memoryBytes = c.memoryBytes;
      const std::string id = co_await createComputer(request);
      co_await expectServiceError(computers->startComputer(id), 400, c.message);
      // The size is checked before the manager is asked for anything, so no container is left to
      // clean up.
      EXPECT_TRUE(manager->containersOf(id).empty());
    }
    // Far more memory than the host has is refused before qemu would be.
    ComputerSpec huge;
    // 2^60 bytes is 1 EiB. The overhead can be added without overflow, so this gets past the check
    // above and reaches the comparison with the host's memory.
    huge.memoryBytes = 1ull << 60;
    const std::string id = co_await createComputer(huge);
    try {
      co_await computers->startComputer(id);
      ADD_FAILURE() << "the start should fail";
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.status, 400);
      // Only part of the text is compared, because the full message depends on the machine that
      // runs the test.
      EXPECT_NE(error.description().find("exceeds the host's"), std::string::npos)
          << error.description();
    }
  });
}

TEST_F(ManagerTest, AComputerWhoseMainProcessEndsShowsStoppedAndStartsAgain) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    auto first = manager->containersOf(id).at(0);
    first->exit(0);
    // The exit is noticed on another thread and handled later on the io_context, so the test has
    // to poll and cannot check at once.
    co_await eventually([&] { return first->stops == 1; }, "the exit to be handled");
    // The stop is counted as soon as it begins, before the address is given back, so the first
    // wait does not cover this.
    co_await eventually([&] { return !manager->network_.allocated().contains(id); },
                        "the address to be released");
    ComputerState state = co_await computers->inspectComputer(id);
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.ip);
    // Exec needs a live container, and a computer whose process has ended is refused with 409 just
    // like one that was stopped on request.
    co_await expectServiceError(computers->execTarget(id), 409, "computer is not running");
    EXPECT_TRUE((co_await computers->startComputer(id)).running);
    EXPECT_TRUE(manager->containersOf(id).at(1)->rootfs.existing);
  });
}

// A machine that goes away unasked (its guest broke the channel) stops the computer as an exit
// does, and the service's log says why.
TEST_F(ManagerTest, AComputerWhoseMachineDiesIsStoppedWithALogLine) {
  // Capturing has to begin before the computer runs and is ended by GetCapturedStderr() below,
  // which returns everything written in between.
  testing::internal::CaptureStderr();
  // Declared outside the coroutine because the expected log line is built from it after run() has
  // returned.
  std::string id;
  run([&]() -> asio::awaitable<void> {
    id = co_await createComputer();
    co_await computers->startComputer(id);
    auto first = manager->containersOf(id).at(0);
    // Makes wait() throw this reason instead of returning an exit code, which is how the service
    // tells a lost machine from a finished process.
    first->die("broken channel: a message that is not a JSON object");
    co_await eventually([&] { return first->stops == 1; }, "the death to be handled");
    EXPECT_FALSE((co_await computers->inspectComputer(id)).running);
  });
  // The whole captured text is compared, so any further output to stderr during the test would
  // fail it too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "orvane-computers: computer " + id +
                " stopped: broken channel: a message that is not a JSON object\n");
}

TEST_F(ManagerTest, StopIsHarmlessForAStoppedComputerAndKeepsTheRecord) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    // Nothing was ever started, so the stop succeeds without creating or touching a container.
    ComputerState state = co_await computers->stopComputer(id);
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(manager->containers().empty());
    co_await computers->startComputer(id);
    // The first 12 characters of the identifier are enough to name the computer.
    state = co_await computers->stopComputer(id.substr(0, 12));
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.ip);
    // The earlier stop of the idle computer did not count; only this one reached a container.
    EXPECT_EQ(manager->containersOf(id).at(0)->stops, 1);
    co_await expectServiceError(computers->stopComputer("nothing"), 404,
                                "no such computer nothing");
  });
}

TEST_F(ManagerTest, ResizeOfAStoppedComputerOnlyChangesTheRecord) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    // Memory comes first, then processors. An unset argument leaves that part of the record as it
    // was, so cpus is still unset afterwards.
    ComputerState state = co_await computers->resizeComputer(id, 8ull << 30, std::nullopt);
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.record.memoryBytes, 8ull << 30);
    EXPECT_FALSE(state.record.cpus);
    EXPECT_TRUE(manager->containers().empty());
    // Read back from the file, to show that the new size was saved and not just changed in memory.
    EXPECT_EQ(readRecords(root / "computers.json").at(id).memoryBytes, 8ull << 30);
  });
}

// The size of a live container is not changed in place: the old one is stopped and a second is
// started from the updated record.
TEST_F(ManagerTest, ResizeOfARunningComputerRestartsItWithTheNewSize) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    ComputerState state = co_await computers->resizeComputer(id, std::nullopt, 4);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.record.cpus, 4);
    auto containers = manager->containersOf(id);
    EXPECT_EQ(containers.size(), 2u);
    EXPECT_FALSE(containers.at(0)->live());
    EXPECT_EQ(containers.at(1)->resources.cpus, 4);
    // The processor count appears both in the machine's resources and in the container's config,
    // and the two have to agree.
    EXPECT_EQ(containers.at(1)->config().cpus, 4);
    EXPECT_EQ(readRecords(root / "computers.json").at(id).cpus, 4);
  });
}

TEST_F(ManagerTest, RemoveRefusesARunningComputerUnlessForcedAndKeepsTheLog) {
  run([&]() -> asio::awaitable<void> {
    ComputerSpec named;
    named.name = "web";
    const std::string id = co_await createComputer(named);
    // A name is also accepted with a leading slash.
    co_await computers->startComputer("/web");
    EXPECT_TRUE(std::filesystem::exists(root / "containers" / id / "rootfs.ext4"));
    co_await expectServiceError(computers->removeComputer("web", false), 409,
                                "computer is running");
    // Force stops the running container first and then removes the computer's files and record.
    co_await computers->removeComputer("web", true);
    EXPECT_FALSE(manager->containersOf(id).at(0)->live());
    EXPECT_EQ(manager->removed(), std::vector<std::string>{id});
    EXPECT_FALSE(std::filesystem::exists(root / "containers" / id));
    // The log lies outside the computer's own folder and is meant to outlive it.
    EXPECT_TRUE(std::filesystem::exists(root / "logs" / (id + ".log")));
    EXPECT_TRUE(readRecords(root / "computers.json").empty());
    co_await expectServiceError(computers->inspectComputer(id), 404, "no such computer " + id);

    // A computer that is not running needs no force, even one that never had a container.
    const std::string stopped = co_await createComputer();
    co_await computers->removeComputer(stopped, false);
    EXPECT_TRUE((co_await computers->listComputers()).empty());
  });
}

TEST_F(ManagerTest, StopAllStopsEveryRunningComputer) {
  run([&]() -> asio::awaitable<void> {
    const std::string first = co_await createComputer();
    const std::string second = co_await createComputer();
    // Never started, so stopAll() has no container to stop for it and must not create one.
    const std::string idle = co_await createComputer();
    co_await computers->startComputer(first);
    co_await computers->startComputer(second);
    co_await computers->stopAll();
    for (const ComputerState& state : co_await computers->listComputers()) {
      EXPECT_FALSE(state.running) << state.record.id;
    }
    EXPECT_EQ(manager->containersOf(first).at(0)->stops, 1);
    EXPECT_EQ(manager->containersOf(second).at(0)->stops, 1);
    EXPECT_TRUE(manager->containersOf(idle).empty());
    co_await computers->stopAll();  // nothing runs: returns at once
  });
}

TEST_F(ManagerTest, ListIsInCreationOrder) {
  run([&]() -> asio::awaitable<void> {
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
      ids.push_back(co_await createComputer());
    }
    // Starting one from the middle shows that the running state does not affect the order.
    co_await computers->startComputer(ids[2]);
    std::vector<std::string> listed;
    for (const ComputerState& state : co_await computers->listComputers()) {
      listed.push_back(state.record.id);
      EXPECT_EQ(state.running, state.record.id == ids[2]);
    }
    EXPECT_EQ(listed, ids);
  });
}

TEST_F(ManagerTest, AFailedSaveFailsTheRequestButKeepsTheChangeInMemory) {
  run([&]() -> asio::awaitable<void> {
    // A folder where the registry file belongs: the file cannot be replaced.
    std::filesystem::create_directory(root / "computers.json");
    ComputerSpec named;
    named.image = "docker.io/library/plain:1";
    named.name = "kept";
    // The failure has to be some other exception than ServiceError. That handler comes first
    // because the general one below would otherwise catch both and hide the difference.
    try {
      co_await computers->createComputer(named);
      ADD_FAILURE() << "the create should fail with the save";
    } catch (const ServiceError& error) {
      ADD_FAILURE() << "a save error is no ServiceError: " << error.what();
    } catch (const std::exception&) {
    }
    std::vector<ComputerState> listed = co_await computers->listComputers();
    EXPECT_EQ(listed.size(), 1u);
    // The computer was kept although its creation reported an error, so a retry with the same name
    // meets a conflict.
    co_await expectServiceError(computers->createComputer(named), 409,
                                "a computer named kept already exists");

    // The next successful save writes what stayed in memory.
    std::filesystem::remove(root / "computers.json");
    co_await createComputer();
    // One successful save writes the whole registry: the computer kept from the failed request and
    // the new one.
    EXPECT_EQ(readRecords(root / "computers.json").size(), 2u);
  });
}

TEST_F(ManagerTest, CreateRefusesBindsThatCouldNeverBeSharedNamingTheBind) {
  const std::string shared = (folder.path() / "shared").string();
  const std::string file = (folder.path() / "file").string();
  std::filesystem::create_directories(shared);
  std::ofstream(file) << "not a folder";
  struct Case {
    std::string bind;
    std::string problem;  // empty: accepted
  };
  // The mode is everything after the second colon, compared exactly: "ro:extra" and "ro,noexec"
  // are reported whole, and "RO" does not pass for "ro".
  const std::vector<Case> cases = {
      {shared + ":/mnt", ""},
      {shared + ":/mnt:ro", ""},
      {shared + ":/mnt:rw", ""},
      // A mode the service does not understand never widens access.
      {shared + ":/mnt:anything", "the mode \"anything\" is neither ro nor rw"},
      {shared + ":/mnt:RO", "the mode \"RO\" is neither ro nor rw"},
      {shared + ":/mnt:readonly", "the mode \"readonly\" is neither ro nor rw"},
      {shared + ":/mnt:ro,noexec", "the mode \"ro,noexec\" is neither ro nor rw"},
      {shared + ":/mnt:ro:extra", "the mode \"ro:extra\" is neither ro nor rw"},
      {"/alone", ""},  // fewer than two pieces: skipped, as before
      {"relative/folder:/mnt", "the host folder \"relative/folder\" is not an absolute path"},
      {shared + "/missing:/mnt", "the host folder \"" + shared + "/missing\" does not exist"},
      {file + ":/mnt", "the host path \"" + file + "\" is not a folder"},
      {shared + ":mnt", "the computer's folder \"mnt\" is not an absolute path"},
  };
  run([&]() -> asio::awaitable<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.bind);
      ComputerSpec spec;
      spec.image = "docker.io/library/plain:1";
      // An acceptable bind stands first, so the error has to name the entry at fault and not
      // simply the first in the list.
      spec.binds = {shared + ":/first", c.bind};
      if (c.problem.empty()) {
        co_await createComputer(spec);
      } else {
        co_await expectServiceError(computers->createComputer(spec), 400,
                                    "bind " + c.bind + ": " + c.problem);
      }
    }
    // Four rows have an empty problem: no mode, ro, rw and the skipped "/alone". A refused request
    // adds no record.
    EXPECT_EQ((co_await computers->listComputers()).size(), 4u);
  });
}

TEST_F(ManagerTest, CreateRefusesMoreHostFoldersThanAComputerCanShare) {
  const std::string shared = (folder.path() / "shared").string();
  std::filesystem::create_directories(shared);
  run([&]() -> asio::awaitable<void> {
    ComputerSpec spec;
    spec.image = "docker.io/library/plain:1";
    // Skipped binds share nothing and do not count.
    spec.binds = {shared + ":/1", shared + ":/2:ro", shared + ":/3", shared + ":/4", "/alone"};
    co_await createComputer(spec);
    // The list now has six entries, but "/alone" is skipped, so the message says 5. The same host
    // folder counts once for each bind that shares it.
    spec.binds.push_back(shared + ":/5");
    co_await expectServiceError(computers->createComputer(spec), 400,
                                "binds: a computer can share at most 4 host folders, not 5");
    EXPECT_EQ((co_await computers->listComputers()).size(), 1u);
  });
}
