#pragma once

#include <string>

namespace launcher {

// A modal question with two buttons. Main thread only.
class ConfirmationDialog {
 public:
  struct Question {
    std::string message;
    std::string informativeText;
    std::string confirmButton;
    std::string cancelButton;
  };

  virtual ~ConfirmationDialog() = default;

  // Shows the question and returns once the user answered: true for the confirm button.
  virtual bool confirm(const Question& question) = 0;
};

}  // namespace launcher
