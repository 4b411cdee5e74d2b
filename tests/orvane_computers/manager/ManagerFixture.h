#pragma once

// Drives a Computers manager on a stand-in runtime: each test body is one coroutine on an
// io_context that the test thread runs; blocking stand-in calls run on the manager's threads.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "StandInRuntime.h"
#include "orvane_computers/Computers.h"
#include "orvane_computers/ServiceError.h"
#include "tests/support/TemporaryFolder.h"

using namespace computers;

inline const std::string aliasReference = localComputerImage;
inline const std::string sourceReference = "registry.test/pelquarin/orvane-computer:latest";

class ManagerTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `body` to its end (at most 20 s).
  void run(std::function<asio::awaitable<void>()> body);

  // Polls until `condition` holds; fails the test after 5 s.
  static asio::awaitable<void> eventually(std::function<bool()> condition, const std::string& what);
  static asio::awaitable<void> eventually(std::function<asio::awaitable<bool>()> condition,
                                          const std::string& what);
  // Resumes once the io_context has no handler ready to run: every operation that was started
  // has gone as far as it can without a blocking call ending (such as up to a computer's lock
  // that another operation holds, or to a closed gate).
  asio::awaitable<void> drained();

  // Awaits `operation` and checks that it fails with this ServiceError.
  template <typename T>
  static asio::awaitable<void> expectServiceError(asio::awaitable<T> operation, int status,
                                                  const std::string& message) {
    try {
      co_await std::move(operation);
      ADD_FAILURE() << "expected ServiceError " << status << " \"" << message << "\"";
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.status, status);
      EXPECT_EQ(error.description(), message);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "expected ServiceError, got: " << error.what();
    }
  }

  // A computer made from the stand-in's plain image; returns its identifier.
  asio::awaitable<std::string> createComputer(ComputerSpec spec = ComputerSpec());

  testsupport::TemporaryFolder folder{"computers-manager-test"};
  std::filesystem::path root;
  asio::io_context io;
  asio::steady_timer* drainSignal = nullptr;  // what drained() waits on, while it waits
  std::shared_ptr<standin::Store> store;
  std::shared_ptr<standin::Manager> manager;
  std::shared_ptr<Computers> computers;
};
