#include "tests/Sources/OrvaneLauncher/Clipboard/ClipboardDesktop.h"

#include <QGuiApplication>

#include <filesystem>
#include <fstream>

#include "tests/support/desktop/DesktopApplication.h"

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

auto& application = testsupport::addDesktopApplication<QGuiApplication>(
    "LauncherClipboard_test", {.keyring = std::nullopt, .sound = false},
    [](testsupport::DesktopSession& session) {
      writeDesktopEntries(session.dataHome() / "applications");
    });

}  // namespace

testsupport::DesktopSession& desktop() {
  return application.session();
}

}  // namespace clipboardtest
