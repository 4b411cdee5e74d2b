#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>

#include "Sources/OrvaneLauncher/App/AppController.h"
#include "Sources/OrvaneLauncher/App/DisplayCheck.h"
#include "Sources/OrvaneLauncher/App/ModelServices.h"
#include "Sources/OrvaneLauncher/App/QuitOnSignal.h"
#include "Sources/OrvaneLauncher/App/SingleInstance.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Workspace/IconTheme.h"

int main(int argc, char** argv) {
  using namespace launcher;
  // Decided before any window or X connection exists: a second launcher only asks the first to
  // show its panel.
  std::unique_ptr<SingleInstance> instance =
      SingleInstance::acquire(SingleInstance::runtimeFolder());
  if (!instance) {
    return 0;
  }
  // Qt would abort without a display; the unit that starts the launcher at login must see a
  // status it does not restart on.
  if (std::optional<std::string> missing = missingDisplay()) {
    std::fprintf(stderr, "%s\n", missing->c_str());
    return exitNoDisplay;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvane Launcher"));
  QApplication::setDesktopFileName(QStringLiteral("orvane-launcher"));
  // A background program: its panel hides and its confirmations close, and it goes on running.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(applicationFont());
  IconTheme::useDesktopTheme();

  // Made before the controller, so that it goes after it: the controller's end (the history's
  // last writes) still runs when the session ends the launcher.
  QuitOnSignal quitOnSignal;
  AppController controller(desktopModelParts);
  controller.launch();
  instance->listen([&controller] { controller.reopen(); });
  return QApplication::exec();
}
