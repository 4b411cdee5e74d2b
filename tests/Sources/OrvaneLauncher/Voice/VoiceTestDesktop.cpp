// Every test of this folder runs on a private desktop with one QApplication: the recogniser's
// results travel through the event loop, the pill and the key watch need an X server, and the
// microphone records what is played into the session's sound server.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "tests/support/desktop/DesktopSession.h"

namespace {

class VoiceTestDesktop final : public ::testing::Environment {
 public:
  void SetUp() override {
    desktop_ = std::make_unique<testsupport::DesktopSession>(
        testsupport::DesktopSession::Options{.keyring = std::nullopt, .sound = true});
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    application_.reset();
    desktop_.reset();
  }

 private:
  int argc_ = 1;
  char name_[32] = "LauncherVoice_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<testsupport::DesktopSession> desktop_;
  std::unique_ptr<QApplication> application_;
};

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new VoiceTestDesktop);

}  // namespace
