#pragma once

#include <functional>

#include <QWidget>

#include "Sources/OrvaneLauncher/Model/Screen.h"

namespace launcher {

class AskScreen;
class ClipboardScreen;
class Footer;
class LauncherModel;
class ResultList;
class SearchBar;

// Everything drawn inside the panel, 760 x 480: the search bar, a divider, the current screen's
// content and the footer. A function of the model: it redraws on every change and writes back
// only the query (the field), the selection and the actions of clicks. Keys reach the model
// through the panel's key handling, not through this view.
class LauncherView final : public QWidget {
  Q_OBJECT

 public:
  // `clipboardEnabled` reads the setting in force.
  LauncherView(LauncherModel& model, std::function<bool()> clipboardEnabled,
               QWidget* parent = nullptr);

  SearchBar* searchBar() const { return searchBar_; }
  ResultList* resultList() const { return resultList_; }
  Footer* footer() const { return footer_; }
  // The current screen's content; null on the other screens.
  AskScreen* askScreen() const { return askScreen_; }
  ClipboardScreen* clipboardScreen() const { return clipboardScreen_; }

  // Redraws from the model; called on every change of the model.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void focusField();
  void showScreen(Screen screen);

  LauncherModel& model_;
  SearchBar* searchBar_;
  ResultList* resultList_;
  AskScreen* askScreen_ = nullptr;
  ClipboardScreen* clipboardScreen_ = nullptr;
  Footer* footer_;
  int focusToken_;
  const void* iconsLoadedFor_ = nullptr;  // the model's applications whose icons were asked for
};

}  // namespace launcher
