#pragma once

#include <QTextBrowser>

namespace launcher {

// One answer on the ask screen: inline Markdown drawn as rich text, wrapped between words and,
// inside a word wider than the line, anywhere, so that every character of any answer can be
// read. As tall as its wrapped text at the width it gets, so the ask screen scrolls, not the
// answer. The mouse selects text (for copying) and opens web and mail links; nothing else opens.
// Main thread only.
class AnswerText final : public QTextBrowser {
  Q_OBJECT

 public:
  AnswerText(const QString& html, QWidget* parent = nullptr);

  // The rich text it was given.
  const QString& html() const { return html_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  // Wheel turns scroll the ask screen around the answer.
  void wheelEvent(QWheelEvent* event) override;

 private:
  QString html_;
};

}  // namespace launcher
