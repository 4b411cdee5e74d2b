#include <QApplication>

#include "Sources/OrvaneLauncher/App/SingleInstance.h"

int main(int argc, char** argv) {
  // Decided before any window or X connection exists: a second launcher only asks the first to
  // show its panel.
  std::unique_ptr<launcher::SingleInstance> instance =
      launcher::SingleInstance::acquire(launcher::SingleInstance::runtimeFolder());
  if (!instance) {
    return 0;
  }
  QApplication application(argc, argv);
  return QApplication::exec();
}
