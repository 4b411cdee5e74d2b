#include "Sources/OrvaneLauncher/Views/AnswerText.h"

#include <cmath>
#include <memory>

#include <QDesktopServices>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>

#include "Sources/OrvaneLauncher/Views/InlineMarkdown.h"

namespace launcher {

AnswerText::AnswerText(const QString& html, QWidget* parent) : QTextBrowser(parent), html_(html) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  document()->setDocumentMargin(0);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setOpenLinks(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  // Takes the focus when clicked, so that a selection can be copied; every other key goes back
  // to the search field (the panel sees to that).
  setFocusPolicy(Qt::ClickFocus);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setHtml(html_);
  connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& target) {
    // Only web and mail addresses ever become anchors; checked again before anything opens.
    if (linkOpens(target.toString())) {
      QDesktopServices::openUrl(target);
    }
  });
}

int AnswerText::heightForWidth(int width) const {
  // Laid out on a copy, so that asking does not disturb what is shown.
  std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setDefaultFont(font());
  copy->setDefaultTextOption(document()->defaultTextOption());
  copy->setTextWidth(std::max(1, width));
  return static_cast<int>(std::ceil(copy->size().height()));
}

QSize AnswerText::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 400;
  return {width, heightForWidth(width)};
}

QSize AnswerText::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

void AnswerText::wheelEvent(QWheelEvent* event) {
  event->ignore();
}

}  // namespace launcher
