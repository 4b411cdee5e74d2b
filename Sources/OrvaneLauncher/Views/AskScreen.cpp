/*
 * Keeps a scrolling column of question-and-answer boxes in step with the model. Each refresh
 * compares the model's exchanges with the copy last drawn, recreates all the boxes if they differ,
 * then sizes the content by hand and, if the asking state has flipped, scrolls to the last box.
 * The order matters: scrolling reads box positions and scroll bar limits that are right only after
 * the layout pass.
 */
#include "Sources/OrvaneLauncher/Views/AskScreen.h"

#include <algorithm>

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/AnswerText.h"
#include "Sources/OrvaneLauncher/Views/InlineMarkdown.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/ProgressSpinner.h"

namespace launcher {

namespace {

QLabel* questionLabel(const std::string& question, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(question), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(systemFont(14, QFont::Medium));
  setTextColour(*label, primaryText());
  return label;
}

AnswerText* answerText(const std::string& answer, QWidget* parent) {
  auto* text = new AnswerText(
      inlineMarkdownHtml(parseInlineMarkdown(QString::fromStdString(answer)), accent().name()),
      parent);
  text->setFont(systemFont(14));
  setTextColour(*text, secondaryText());
  return text;
}

}  // namespace

// The asking state is taken from the model before the first refresh, so opening the screen is not
// mistaken for a question going out and does not scroll.
AskScreen::AskScreen(LauncherModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model), asking_(model.asking()) {
  blendIntoPanel(*this);
  // Sizing the content is left to layOut(), which needs the height that the wrapped text takes at
  // the current width.
  setWidgetResizable(false);

  content_ = new QWidget;
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(18, 18, 18, 18);
  layout_->setSpacing(18);
  prompt_ = new QLabel(content_);
  prompt_->setAlignment(Qt::AlignCenter);
  prompt_->setMinimumHeight(200);
  prompt_->setFont(systemFont(13));
  setTextColour(*prompt_, secondaryText());
  setWidget(content_);
  // The panel's own fill shows through (a scroll area fills the widget it is given).
  content_->setAutoFillBackground(false);
  refresh();
}

void AskScreen::refresh() {
  const auto& bot = model_.askBot();
  prompt_->setText(QStringLiteral("What should ") +
                   QString::fromStdString(bot ? bot->name : "Orvane") + QStringLiteral(" do?"));
  // An unchanged conversation keeps its widgets, and with them any text selected in an answer. The
  // flag forces the first build: an empty conversation equals the empty initial copy, and the
  // prompt would otherwise never enter the layout.
  if (!built_ || model_.exchanges() != shown_) {
    rebuild(model_.exchanges());
  }
  layOut();
  if (model_.asking() != asking_) {
    asking_ = model_.asking();
    scrollToNewest();
  }
}

void AskScreen::rebuild(const std::vector<Exchange>& exchanges) {
  built_ = true;
  shown_ = exchanges;
  for (const ShownExchange& shown : widgets_) {
    delete shown.box;
  }
  widgets_.clear();
  // Deleting a box has already removed its layout item, so what remains is the stretch and perhaps
  // the prompt's item. Deleting an item does not delete its widget, so the prompt can be added
  // again.
  while (layout_->count() > 0) {
    delete layout_->takeAt(0);
  }
  for (const Exchange& exchange : exchanges) {
    ShownExchange shown{new QWidget(content_), nullptr, nullptr, nullptr};
    auto* stack = new QVBoxLayout(shown.box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    shown.question = questionLabel(exchange.question, shown.box);
    stack->addWidget(shown.question);
    if (exchange.answer) {
      shown.answer = answerText(*exchange.answer, shown.box);
      stack->addWidget(shown.answer);
    } else {
      shown.spinner = new ProgressSpinner(shown.box);
      stack->addWidget(shown.spinner, 0, Qt::AlignLeft);
    }
    layout_->addWidget(shown.box);
    // Shown explicitly because a layout skips hidden widgets, and the height is measured right
    // after this.
    shown.box->show();
    widgets_.push_back(shown);
  }
  if (exchanges.empty()) {
    layout_->addWidget(prompt_);
  }
  prompt_->setVisible(exchanges.empty());
  // Takes up the spare height when the content is shorter than the viewport, keeping the boxes at
  // the top.
  layout_->addStretch(1);
}

// The content is as wide as the screen and as high as its wrapped text needs, laid out at once
// so that a scroll right after a change lands where the new layout puts things.
void AskScreen::layOut() {
  const int width = viewport()->width();
  layout_->activate();
  const int height = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width)
                                                  : layout_->totalSizeHint().height();
  content_->resize(width, std::max(height, viewport()->height()));
  layout_->setGeometry(content_->rect());
}

void AskScreen::scrollToNewest() {
  if (widgets_.empty()) {
    return;
  }
  const QWidget* newest = widgets_.back().box;
  // QRect's bottom() is top + height - 1, hence the 1. A box at 300, 200 high, ends at 500; in a
  // viewport 400 high the bar goes to 100. A negative result is clamped to the bar's minimum.
  const int bottom = newest->geometry().bottom() + 1;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(std::clamp(bottom - viewport()->height(), bar->minimum(), bar->maximum()));
}

void AskScreen::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  layOut();
}

}  // namespace launcher
