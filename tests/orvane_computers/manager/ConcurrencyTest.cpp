// Operations that overlap at their awaits.

#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include "ManagerFixture.h"

using namespace computers;

namespace {

// The outcome of an operation run in the background: its error text, empty on success.
struct Outcome {
  // Set last, so once it is true the error and the state have their final values.
  bool finished = false;
  std::string error;
  std::optional<ComputerState> state;
};

// Starts the operation without waiting for it. The outcome is held by reference and must outlive
// the operation, which is why the tests wait for finished before their local outcomes go out of
// scope.
template <typename T>
void runInBackground(asio::io_context& io, asio::awaitable<T> operation, Outcome& outcome) {
  // co_spawn keeps the lambda alive while its coroutine runs, and with it the operation moved into
  // the capture. The lambda is mutable because awaiting the operation moves it out again.
  asio::co_spawn(
      io,
      [operation = std::move(operation), &outcome]() mutable -> asio::awaitable<void> {
        // The detached token discards an exception that leaves the coroutine, so the error has to
        // be caught here to reach the test.
        try {
          // An awaitable of void has no result to assign; a result of another type is awaited and
          // dropped.
          if constexpr (std::is_same_v<T, ComputerState>) {
            outcome.state = co_await std::move(operation);
          } else {
            co_await std::move(operation);
          }
        } catch (const std::exception& error) {
          outcome.error = error.what();
        }
        outcome.finished = true;
      },
      asio::detached);
}

}  // namespace

// Both creates get past their lookups before the image arrives, so neither can see the other's
// computer at the start. The name has to be checked again after the download.
TEST_F(ManagerTest, ConcurrentCreatesWithOneNameMakeOneComputer) {
  store->pullGate.close();
  run([&]() -> asio::awaitable<void> {
    ComputerSpec request;
    request.image = aliasReference;  // both wait for the same download
    request.name = "web";
    Outcome first, second;
    runInBackground(io, computers->createComputer(request), first);
    runInBackground(io, computers->createComputer(request), second);
    co_await eventually([&] { return store->pullGate.waiting() == 1; }, "the download");
    // Without this wait the gate could open before the second create has begun, and the two would
    // simply run one after the other.
    co_await eventually([&] { return store->lookups == 2; }, "both creates' lookups");
    co_await drained();
    store->pullGate.open();
    co_await eventually([&] { return first.finished && second.finished; }, "both creates");
    // Compares two booleans: exactly one create must fail, whichever it is. The joined text below
    // is then that one error.
    EXPECT_NE(first.error.empty(), second.error.empty()) << first.error << " / " << second.error;
    EXPECT_EQ(first.error + second.error, "a computer named web already exists");
    auto listed = co_await computers->listComputers();
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.at(0).record.name, "web");
    EXPECT_EQ(readRecords(root / "computers.json").size(), 1u);
  });
}

TEST_F(ManagerTest, ASecondStartWaitsAndSeesTheComputerRunning) {
  manager->bootGate.close();
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    Outcome first, second;
    runInBackground(io, computers->startComputer(id), first);
    runInBackground(io, computers->startComputer(id), second);
    co_await eventually([&] { return manager->bootGate.waiting() == 1; }, "the first boot");
    co_await drained();
    EXPECT_FALSE(second.finished);
    // An inspect answers while the first start is still held at the boot, and does not report the
    // computer as running yet.
    EXPECT_FALSE((co_await computers->inspectComputer(id)).running);
    manager->bootGate.open();
    co_await eventually([&] { return first.finished && second.finished; }, "both starts");
    // The second start is no error: it finds the computer running and returns that state without
    // booting another container.
    EXPECT_EQ(first.error + second.error, "");
    EXPECT_TRUE(first.state->running && second.state->running);
    EXPECT_EQ(manager->containersOf(id).size(), 1u);
    EXPECT_EQ(manager->mostLiveAtOnce(id), 1);
  });
}

// A container's exit is noticed by a watcher that may be late. If that watcher cleared the running
// state by identifier alone, the end of the first container would mark its successor as stopped.
TEST_F(ManagerTest, AStaleExitWatcherLeavesTheNewContainerRunning) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    auto first = manager->containersOf(id).at(0);
    first->waitGate.close();  // its watcher learns of the end only after the restart
    co_await computers->stopComputer(id);
    co_await computers->startComputer(id);
    auto second = manager->containersOf(id).at(1);
    co_await eventually([&] { return first->waitGate.waiting() == 1; }, "the stale watcher");
    // From here the first container's watcher goes on, with the second container already in its
    // place.
    first->waitGate.open();
    co_await eventually([&] { return first->waitGate.waiting() == 0; }, "the stale wait's end");
    co_await drained();
    ComputerState state = co_await computers->inspectComputer(id);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.ip, "192.168.64.3");
    EXPECT_EQ(second->stops, 0);
    EXPECT_TRUE(second->live());
    EXPECT_EQ((co_await computers->execTarget(id)).container, second);
  });
}

TEST_F(ManagerTest, ARemoveDuringAResizeIsNotUndone) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    manager->stopGate.close();
    Outcome resize, remove;
    runInBackground(io, computers->resizeComputer(id, std::nullopt, 4), resize);
    // The resize is now held halfway, with the old container stopping and the new one not yet
    // booted, which is the moment the remove has to wait out.
    co_await eventually([&] { return manager->stopGate.waiting() == 1; }, "the resize's stop");
    runInBackground(io, computers->removeComputer(id, true), remove);
    co_await drained();
    EXPECT_FALSE(remove.finished);
    manager->stopGate.open();
    co_await eventually([&] { return resize.finished && remove.finished; }, "both");
    EXPECT_EQ(resize.error, "");
    EXPECT_EQ(remove.error, "");
    // The remove ran after the resize had restarted the computer, and stopped it again.
    EXPECT_TRUE((co_await computers->listComputers()).empty());
    EXPECT_TRUE(readRecords(root / "computers.json").empty());
    // Covers the container from before the resize as well as the one booted by it.
    for (const auto& container : manager->containersOf(id)) {
      EXPECT_FALSE(container->live());
    }
    EXPECT_EQ(manager->mostLiveAtOnce(id), 1);
  });
}

TEST_F(ManagerTest, AResizeWaitingBehindARemoveFindsNoComputer) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    manager->stopGate.close();
    Outcome remove, resize;
    runInBackground(io, computers->removeComputer(id, true), remove);
    co_await eventually([&] { return manager->stopGate.waiting() == 1; }, "the remove's stop");
    runInBackground(io, computers->resizeComputer(id, 1ull << 30, std::nullopt), resize);
    co_await drained();
    manager->stopGate.open();
    co_await eventually([&] { return resize.finished && remove.finished; }, "both");
    EXPECT_EQ(remove.error, "");
    // The resize was accepted while the computer still existed, so it must look the computer up
    // again once its turn comes.
    EXPECT_EQ(resize.error, "no such computer " + id);
    EXPECT_TRUE((co_await computers->listComputers()).empty());
    EXPECT_TRUE(readRecords(root / "computers.json").empty());
    // A second container would mean that the resize had booted the computer again after its
    // removal.
    EXPECT_EQ(manager->containersOf(id).size(), 1u);
  });
}

TEST_F(ManagerTest, TwoResizesAtOnceKeepBothChanges) {
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    co_await computers->startComputer(id);
    manager->stopGate.close();
    Outcome memory, cpus;
    runInBackground(io, computers->resizeComputer(id, 2ull << 30, std::nullopt), memory);
    co_await eventually([&] { return manager->stopGate.waiting() == 1; }, "the first stop");
    // The empty memory argument means no change. The value must come from the record as the first
    // resize leaves it; a copy taken before the wait would bring back the old memory.
    runInBackground(io, computers->resizeComputer(id, std::nullopt, 3), cpus);
    co_await drained();
    manager->stopGate.open();
    co_await eventually([&] { return memory.finished && cpus.finished; }, "both resizes");
    EXPECT_EQ(memory.error + cpus.error, "");
    ComputerState state = co_await computers->inspectComputer(id);
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.record.memoryBytes, 2ull << 30);
    EXPECT_EQ(state.record.cpus, 3);
    EXPECT_EQ(manager->mostLiveAtOnce(id), 1);
    auto containers = manager->containersOf(id);
    EXPECT_EQ(containers.back()->resources.cpus, 3);
    // The container gets 128 MiB on top of the 2 GiB in the record: 2147483648 + 134217728 =
    // 2281701376 bytes.
    EXPECT_EQ(containers.back()->resources.memoryBytes, (2ull << 30) + (128ull << 20));
  });
}

TEST_F(ManagerTest, ARemoveDuringAStartLeavesNoVirtualMachineBehind) {
  manager->bootGate.close();
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    Outcome start, plainRemove, forcedRemove;
    runInBackground(io, computers->startComputer(id), start);
    co_await eventually([&] { return manager->bootGate.waiting() == 1; }, "the boot");
    // The plain remove is queued before the forced one, so it still finds the computer, running by
    // then, and is refused. In the opposite order there would be no computer left to refuse it
    // for.
    runInBackground(io, computers->removeComputer(id, false), plainRemove);
    runInBackground(io, computers->removeComputer(id, true), forcedRemove);
    co_await drained();
    EXPECT_FALSE(plainRemove.finished || forcedRemove.finished);
    manager->bootGate.open();
    co_await eventually(
        [&] { return start.finished && plainRemove.finished && forcedRemove.finished; },
        "all three");
    EXPECT_EQ(start.error, "");
    EXPECT_EQ(plainRemove.error, "computer is running");
    EXPECT_EQ(forcedRemove.error, "");
    EXPECT_TRUE((co_await computers->listComputers()).empty());
    EXPECT_FALSE(manager->containersOf(id).at(0)->live());
    // The removal must also give back the network address that the start had allocated.
    EXPECT_FALSE(manager->network_.allocated().contains(id));
  });
}

TEST_F(ManagerTest, AStopDuringAStartWaitsAndThenStops) {
  manager->bootGate.close();
  run([&]() -> asio::awaitable<void> {
    const std::string id = co_await createComputer();
    Outcome start, stop;
    runInBackground(io, computers->startComputer(id), start);
    co_await eventually([&] { return manager->bootGate.waiting() == 1; }, "the boot");
    runInBackground(io, computers->stopComputer(id), stop);
    co_await drained();
    manager->bootGate.open();
    co_await eventually([&] { return start.finished && stop.finished; }, "both");
    // The start's result was taken before the stop had its turn, so it still says running although
    // the computer is stopped by now.
    EXPECT_TRUE(start.state->running);
    EXPECT_FALSE(stop.state->running);
    EXPECT_FALSE(manager->containersOf(id).at(0)->live());
    EXPECT_FALSE((co_await computers->inspectComputer(id)).running);
  });
}
