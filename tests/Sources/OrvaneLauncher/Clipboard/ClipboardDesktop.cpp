#include "tests/Sources/OrvaneLauncher/Clipboard/ClipboardDesktop.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <filesystem>
#include <fstream>

namespace clipboardtest {
namespace {

// Applications the identification tests expect to find: one named by its GTK application id,
// one by KDE's desktop-file property, one only by its window class.
void writeDesktopEntries(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto entry = [&](const char* file, const char* name, const char* extra) {
    std::ofstream(folder / file) << "[Desktop Entry]\nType=Application\nName=" << name
                                 << "\nExec=true\n"
                                 << extra;
  };
  entry("org.example.Editor.desktop", "Example Editor", "");
  entry("org.example.Viewer.desktop", "Example Viewer", "");
  entry("example-terminal.desktop", "Example Terminal", "StartupWMClass=ExampleTerm\n");
  entry("org.keepassxc.KeePassXC.desktop", "KeePassXC", "");
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<testsupport::DesktopSession>(
        testsupport::DesktopSession::Options{.keyring = std::nullopt, .sound = false});
    writeDesktopEntries(session_->dataHome() / "applications");
    static int argc = 1;
    static char name[] = "LauncherClipboard_test";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override {
    application_.reset();
    session_.reset();
  }
  testsupport::DesktopSession& session() { return *session_; }

 private:
  std::unique_ptr<testsupport::DesktopSession> session_;
  std::unique_ptr<QGuiApplication> application_;
};

Environment* const environment =
    static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

}  // namespace

testsupport::DesktopSession& desktop() {
  return environment->session();
}

}  // namespace clipboardtest
