#pragma once

#include <QCoreApplication>

// The one Qt application object of the test process, made on first use and never destroyed
// (Qt's objects must not outlive it at exit).
inline QCoreApplication& qtTestApplication() {
  static int argc = 1;
  static char name[] = "LauncherServices_test";
  static char* argv[] = {name, nullptr};
  static auto* application = new QCoreApplication(argc, argv);
  return *application;
}

// A base of test fixtures whose members need the application (servers, timers): base classes
// are made before members.
struct WithQtApplication {
  WithQtApplication() { qtTestApplication(); }
};
