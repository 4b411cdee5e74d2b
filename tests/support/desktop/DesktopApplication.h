#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/desktop/DesktopSession.h"

namespace testsupport {

// One private desktop and one Qt application (QApplication or QGuiApplication) for a whole test
// program: made before its first test, ended after its last. Qt allows a single application
// object per process, and starting a desktop per test would cost seconds each.
template <typename Application>
class DesktopApplication final : public ::testing::Environment {
 public:
  // `prepare` runs once the session is up and before the application starts, for files the
  // application reads as it starts (desktop entries, settings).
  DesktopApplication(std::string programName, DesktopSession::Options options,
                     std::function<void(DesktopSession&)> prepare = {})
      : name_(std::move(programName)), options_(options), prepare_(std::move(prepare)) {}

  void SetUp() override {
    session_ = std::make_unique<DesktopSession>(options_);
    if (prepare_) {
      prepare_(*session_);
    }
    application_ = std::make_unique<Application>(argc_, argv_);
  }
  void TearDown() override {
    application_.reset();
    session_.reset();
  }

  DesktopSession& session() { return *session_; }

 private:
  std::string name_;
  DesktopSession::Options options_;
  std::function<void(DesktopSession&)> prepare_;
  // Qt keeps argc and argv for the application's whole life.
  int argc_ = 1;
  char* argv_[2] = {name_.data(), nullptr};
  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<Application> application_;
};

// Registers the test program's desktop; call it once, at namespace scope.
template <typename Application>
DesktopApplication<Application>& addDesktopApplication(
    std::string programName, DesktopSession::Options options = {},
    std::function<void(DesktopSession&)> prepare = {}) {
  return *static_cast<DesktopApplication<Application>*>(::testing::AddGlobalTestEnvironment(
      new DesktopApplication<Application>(std::move(programName), options, std::move(prepare))));
}

}  // namespace testsupport
