#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "Sources/OrvaneLauncher/Model/Screen.h"

class QLabel;
class QPushButton;

namespace launcher {

class LauncherModel;

// What the footer's status slot shows: the first that applies of the model's notice, the
// clipboard history being off or paused, and (on the clipboard screen, without the right to
// paste) the button that asks for that right.
struct FooterStatus {
  std::optional<std::string> text;
  bool allowPastingButton = false;

  static FooterStatus of(const std::optional<std::string>& notice, Screen screen,
                         bool clipboardReady, bool clipboardEnabled, bool canPaste);
};

// The bottom of the panel: the status slot at the left and the current screen's key hints at the
// right, each a label and its keycap.
class Footer final : public QWidget {
  Q_OBJECT

 public:
  // `clipboardEnabled` reads the setting in force at each redraw.
  Footer(LauncherModel& model, std::function<bool()> clipboardEnabled, QWidget* parent = nullptr);

  void refresh();

  QLabel* status() const { return status_; }
  QPushButton* allowPastingButton() const { return allowPasting_; }
  QWidget* hints() const { return hints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showHints(Screen screen, bool speaking);

  LauncherModel& model_;
  std::function<bool()> clipboardEnabled_;
  QLabel* status_;
  QPushButton* allowPasting_;
  QWidget* hints_;
  std::optional<Screen> hintsScreen_;
  bool hintsSpeaking_ = false;
};

}  // namespace launcher
