#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace launcher {

class LauncherModel;
class OrvaneMark;

// The top of the panel: the mark, then the search field whose text is the model's query both
// ways, with the placeholder of the current screen, and on the search screen the hint that Tab
// asks Orvane.
class SearchBar final : public QWidget {
  Q_OBJECT

 public:
  explicit SearchBar(LauncherModel& model, QWidget* parent = nullptr);

  void refresh();
  QLineEdit* field() const { return field_; }
  OrvaneMark* mark() const { return mark_; }
  // "Ask Orvane" with its Tab keycap.
  QWidget* askHint() const { return askHint_; }

 private:
  LauncherModel& model_;
  OrvaneMark* mark_;
  QLineEdit* field_;
  QWidget* askHint_;
};

}  // namespace launcher
