#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Computers.h"
#include "orvane_computers/ServiceError.h"
#include "runtime/network/Ipv4.h"
#include "tests/runtime/network/NetworkNamespace.h"
#include "tests/support/BridgeRights.h"
#include "tests/support/FileContents.h"
#include "tests/support/GuestMachines.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/LocalRegistry.h"
#include "tests/support/TemporaryFolder.h"

using namespace computers;

namespace fs = std::filesystem;

namespace {

using runtime::testing::guestKernel;
using testsupport::readFile;

// A one-layer image with the host's static busybox and a shell for every applet the test uses.
fs::path writeComputerImage(const fs::path& folder) {
  using testsupport::TarEntry;
  std::vector<TarEntry> entries = {
      TarEntry::directory("bin"),
      TarEntry::file("bin/busybox", readFile("/bin/busybox"), 0755),
      TarEntry::directory("etc"),
      TarEntry::file("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"),
      TarEntry::file("etc/group", "root:x:0:\n"),
      TarEntry::directory("root", 0700),
      TarEntry::directory("tmp", 01777),
      TarEntry::directory("proc"),
      TarEntry::directory("sys"),
      TarEntry::directory("dev"),
  };
  for (const char* applet : {"sh", "echo", "cat", "sleep", "sync", "grep", "hostname"}) {
    entries.push_back(TarEntry::symlink(std::string("bin/") + applet, "busybox"));
  }
  testsupport::ImageLayoutBuilder layout(folder);
  testsupport::ImageSpec spec;
  spec.layers.push_back(layout.addLayer(entries));
  spec.config = {{"Env", {"PATH=/bin"}}, {"Cmd", {"sh"}}};
  layout.name("computer", layout.addImage(spec));
  layout.write();
  return folder;
}

class CollectingOutput : public ExecOutput {
 public:
  void write(std::string_view bytes, std::function<void()> taken) override {
    {
      std::lock_guard lock(mutex);
      text.append(bytes);
    }
    taken();
  }
  std::string collected() const {
    std::lock_guard lock(mutex);
    return text;
  }

 private:
  mutable std::mutex mutex;
  std::string text;
};

// Runs a shell command in the running computer through the manager's exec; its standard output.
asio::awaitable<std::string> runInComputer(Computers& computers, const std::string& reference,
                                           const std::string& command) {
  auto output = std::make_shared<CollectingOutput>();
  ExecSpec spec;
  spec.argv = {"sh", "-c", command};
  ExecStreams streams;
  streams.standardOutput = output;
  const int32_t status = co_await computers.exec(reference, std::move(spec), std::move(streams));
  EXPECT_EQ(status, 0) << command;
  co_return output->collected();
}

// The subnet of the bridge the manager made in this test's namespace, from the bridge's own
// address; nothing when the bridge has no IPv4 address (`ip` fails the test when there is none).
std::optional<runtime::Ipv4Subnet> bridgeSubnet() {
  std::string shown =
      runtime::testing::run({"ip", "-4", "-o", "address", "show", "dev", "orvane0"});
  size_t at = shown.find(" inet ");
  if (at == std::string::npos)
    return std::nullopt;
  at += 6;
  return runtime::Ipv4Subnet::parse(shown.substr(at, shown.find(' ', at) - at));
}

// With the rights to make one, a started computer is on the bridge's subnet: a manager that fell
// back to user-mode networking would still give an address, from qemu's own network. Without
// them the check is a skip, which the skip policy turns into a failure in CI; the rest of the
// test still runs.
void expectOnTheBridgeWherePossible(const std::optional<std::string>& ip) {
  if (const std::string missing = testsupport::missingBridgeRights(); !missing.empty())
    GTEST_SKIP() << "the bridge network was not checked: " << missing;
  auto subnet = bridgeSubnet();
  ASSERT_TRUE(subnet) << "no bridge network was made";
  auto address = runtime::parseIpv4(ip.value_or(""));
  ASSERT_TRUE(address) << ip.value_or("(no address)");
  EXPECT_TRUE(subnet->contains(*address)) << *ip << " is not on " << subnet->text();
}

class ComputersOnVMs : public testing::Test {
 protected:
  void SetUp() override {
    // As root the manager makes a bridge network, which only a namespace of our own may hold.
    if (geteuid() == 0 && !runtime::testing::inOwnNetworkNamespace()) {
      GTEST_SKIP() << "no network namespace of our own: "
                   << runtime::testing::networkNamespaceProblem();
    }
    if (!fs::is_regular_file(guestKernel())) {
      GTEST_SKIP() << "no guest kernel at " << guestKernel().string()
                   << " (scripts/setup builds it)";
    }
    registry = std::make_unique<testsupport::LocalRegistry>();
    registry->push(writeComputerImage(folder / "layout"), "computer", "orvane-test/computer:1");
    source = registry->host() + "/orvane-test/computer:1";
  }

  // Runs `body` on the io_context to its end.
  void run(std::function<asio::awaitable<void>()> body) {
    bool finished = false;
    std::exception_ptr failure;
    asio::co_spawn(io, body(), [&](std::exception_ptr error) {
      failure = error;
      finished = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      io.run_one_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(finished) << "the test body did not finish";
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        FAIL() << error.what();
      }
    }
  }

  // Polls until `condition` holds, for at most a minute.
  static asio::awaitable<bool> eventually(std::function<bool()> condition) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        co_return false;
      }
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
  }

  testsupport::TemporaryFolder folder{"computers-on-vms"};
  std::unique_ptr<testsupport::LocalRegistry> registry;
  std::string source;
  asio::io_context io;
};

TEST_F(ComputersOnVMs, ACreatedComputerRunsKeepsItsDiskAndLogAndIsRemoved) {
  const fs::path root = folder / "root";
  run([&]() -> asio::awaitable<void> {
    ComputersSettings settings;
    settings.root = root;
    settings.kernel = guestKernel();
    settings.imageSources = {{localComputerImage, source}};
    std::shared_ptr<Computers> computers = co_await Computers::open(io.get_executor(), settings);

    // The alias is downloaded from the registry on first use.
    ComputerSpec request;
    request.image = localComputerImage;
    request.name = "box";
    request.cmd = std::vector<std::string>{
        "sh", "-c",
        "echo started-$(cat /proc/cpuinfo | grep -c ^processor); echo oops >&2; sleep 100000"};
    request.memoryBytes = 256ull << 20;
    request.cpus = 1;
    ComputerState created = co_await computers->createComputer(request);
    const std::string id = created.record.id;
    EXPECT_EQ(created.record.imageId.substr(0, 7), "sha256:");
    auto status = co_await computers->imageStatus();
    EXPECT_TRUE(status.at(localComputerImage).done);
    EXPECT_GT(status.at(localComputerImage).bytes, 0);

    ComputerState started = co_await computers->startComputer("box");
    EXPECT_TRUE(started.running);
    EXPECT_TRUE(started.ip.has_value());
    expectOnTheBridgeWherePossible(started.ip);
    const fs::path log = root / "logs" / (id + ".log");
    bool logged = co_await eventually([&] {
      std::string text = readFile(log);
      return text.find("started-1") != std::string::npos && text.find("oops") != std::string::npos;
    });
    EXPECT_TRUE(logged) << readFile(log);

    const std::string hostname = co_await runInComputer(*computers, "box", "hostname");
    EXPECT_EQ(hostname, id.substr(0, 12) + "\n");
    co_await runInComputer(*computers, "box", "echo kept > /root/mark && sync");

    co_await computers->stopComputer("box");
    ComputerState again = co_await computers->startComputer("box");
    EXPECT_TRUE(again.running);
    const std::string kept = co_await runInComputer(*computers, "box", "cat /root/mark");
    EXPECT_EQ(kept, "kept\n");
    logged = co_await eventually([&] {
      std::string text = readFile(log);
      size_t first = text.find("started-1");
      return first != std::string::npos && text.find("started-1", first + 1) != std::string::npos;
    });
    EXPECT_TRUE(logged) << "the second run appends to the log: " << readFile(log);

    try {
      co_await computers->removeComputer("box", false);
      ADD_FAILURE() << "removing a running computer without force should fail";
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.status, 409);
    }
    co_await computers->removeComputer("box", true);
    EXPECT_TRUE((co_await computers->listComputers()).empty());
    EXPECT_FALSE(fs::exists(root / "containers" / id));
    EXPECT_TRUE(fs::exists(log));

    // A computer that never ran is removed without force.
    ComputerSpec plain;
    plain.image = localComputerImage;
    ComputerState idle = co_await computers->createComputer(plain);
    co_await computers->removeComputer(idle.record.id, false);
    EXPECT_TRUE((co_await computers->listComputers()).empty());
    co_await computers->stopAll();
  });
}

}  // namespace
