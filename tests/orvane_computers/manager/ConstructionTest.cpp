/*
 * Checks what Computers::create does with its root folder: it makes missing folders, reports the
 * path when it cannot, and picks up a registry left there by another instance. The fixture
 * supplies the store and the manager that the extra instances share.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ManagerFixture.h"
#include "runtime/Error.h"

using namespace computers;

TEST_F(ManagerTest, ConstructionMakesTheRootWithItsParentsAndTheLogsFolder) {
  std::filesystem::path deep = root / "a" / "b" / "root";
  auto other = Computers::create(io.get_executor(), deep, store, manager, {});
  EXPECT_TRUE(std::filesystem::is_directory(deep / "logs"));
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE((co_await other->listComputers()).empty());
    EXPECT_TRUE((co_await other->imageStatus()).empty());
  });
}

TEST_F(ManagerTest, ConstructionFailsWhereNoFolderCanBeMade) {
  // A plain file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the tests run with.
  std::ofstream(root / "file") << "x";
  try {
    Computers::create(io.get_executor(), root / "file" / "root", store, manager, {});
    ADD_FAILURE() << "the construction should fail";
  } catch (const runtime::Error& error) {
    EXPECT_NE(std::string(error.what()).find((root / "file" / "root").string()), std::string::npos)
        << error.what();
  }
}

TEST_F(ManagerTest, ARegistryFromAnEarlierRunListsItsComputersStopped) {
  run([&]() -> asio::awaitable<void> {
    co_await createComputer();
    ComputerSpec named;
    named.name = "two";
    co_await createComputer(named);
    co_await computers->startComputer("two");
  });
  // Computer "two" was started and not stopped, yet the new instance must list it as stopped:
  // running is not part of what the registry keeps.
  auto again = Computers::create(io.get_executor(), root, store, manager, {});
  run([&]() -> asio::awaitable<void> {
    auto listed = co_await again->listComputers();
    EXPECT_EQ(listed.size(), 2u);
    for (const ComputerState& state : listed) {
      EXPECT_FALSE(state.running);
      EXPECT_FALSE(state.ip);
    }
    EXPECT_EQ((co_await again->inspectComputer("two")).record.name, "two");
  });
}
