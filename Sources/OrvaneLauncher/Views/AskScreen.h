#pragma once

#include <vector>

#include <QScrollArea>

#include "Sources/OrvaneLauncher/Model/Exchange.h"

class QLabel;
class QVBoxLayout;

namespace launcher {

class AnswerText;
class LauncherModel;
class ProgressSpinner;

// The panel's content on the ask screen: each question of the conversation with its answer
// below it (inline Markdown, wrapped so that every character shows, selectable, links to web
// and mail addresses clickable), a spinner
// while an answer is awaited, and "What should <bot> do?" while the conversation is empty. Each
// time a question goes out or its answer comes back, the newest exchange scrolls into view with
// its bottom at the bottom of the screen. Reads the model only.
class AskScreen final : public QScrollArea {
  Q_OBJECT

 public:
  explicit AskScreen(LauncherModel& model, QWidget* parent = nullptr);

  // Redraws from the model.
  void refresh();

  // What is shown, for the tests that read the widget tree.
  struct ShownExchange {
    QWidget* box;
    QLabel* question;
    AnswerText* answer;        // null while the answer is awaited
    ProgressSpinner* spinner;  // null once it has come
  };
  const std::vector<ShownExchange>& shownExchanges() const { return widgets_; }
  // "What should <bot> do?"; shown only while the conversation is empty.
  QLabel* prompt() const { return prompt_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild(const std::vector<Exchange>& exchanges);
  void layOut();
  void scrollToNewest();

  LauncherModel& model_;
  QWidget* content_;
  QVBoxLayout* layout_;
  QLabel* prompt_;
  std::vector<Exchange> shown_;
  std::vector<ShownExchange> widgets_;
  bool asking_;
  bool built_ = false;
};

}  // namespace launcher
