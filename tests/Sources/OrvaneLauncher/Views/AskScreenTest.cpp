// The panel's ask screen on a real X display: the conversation as the widget tree shows it, a few
// pixels of it, its links as a click opens them, and the scrolling to the newest exchange.
#include <gtest/gtest.h>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

#include "Sources/OrvaneLauncher/Views/AnswerText.h"
#include "Sources/OrvaneLauncher/Views/AskScreen.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/OrvaneMark.h"
#include "Sources/OrvaneLauncher/Views/ProgressSpinner.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/Sources/OrvaneLauncher/Views/PanelFixture.h"

namespace paneltest {
namespace {

using modeltest::ScriptedAssistant;

// Receives what the desktop would be asked to open, for every scheme a link could carry.
class OpenedLinks final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* schemes[] = {"http", "https", "mailto", "javascript", "file"};

  OpenedLinks() {
    for (const char* scheme : schemes) {
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
  }
  ~OpenedLinks() override {
    for (const char* scheme : schemes) {
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
  }

  std::vector<std::string> opened;

 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

class AskScreenTest : public PanelFixture {
 protected:
  AskScreenTest() {
    standIns.showWith({});
    ScriptedAssistant::answer(standIns.assistant->botCalls,
                              std::vector<BotChoice>{{"sam", "Sam", "#3366ff"}});
    EXPECT_TRUE(activate(panel));
    pressKeys("Tab");
    EXPECT_TRUE(QTest::qWaitFor([this] { return screen() != nullptr; }, waitLimitMs));
  }

  AskScreen* screen() { return panel.view()->askScreen(); }

  // Types a question and sends it with Return.
  void ask(const QString& question) {
    const std::size_t sent = standIns.assistant->sends.size();
    type(question);
    pressKeys("Return");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return standIns.assistant->sends.size() == sent + 1; }, waitLimitMs));
  }
  // The bot's answer to the waiting question, found by the model's next poll.
  void answer(const std::string& text) {
    ScriptedAssistant::answer(standIns.assistant->sends, std::optional<std::string>("run"));
    standIns.clock->advance(1);
    ScriptedAssistant::answer(standIns.assistant->replies, std::optional<std::string>(text));
    QCoreApplication::processEvents();
  }

  static std::string plainText(AnswerText* answer) { return answer->toPlainText().toStdString(); }

  QScrollBar& scrollBar() { return *screen()->verticalScrollBar(); }
  // Whether the newest exchange ends at the bottom of the visible part of the screen.
  bool newestEndsAtTheBottom() {
    const QWidget* newest = screen()->shownExchanges().back().box;
    const int bottom = newest->mapTo(screen()->viewport(), QPoint(0, newest->height())).y();
    return bottom == screen()->viewport()->height();
  }
};

TEST_F(AskScreenTest, AnEmptyConversationAsksWhatTheBotShouldDo) {
  EXPECT_EQ(screen()->prompt()->text().toStdString(), "What should Sam do?");
  EXPECT_TRUE(screen()->prompt()->isVisible());
  EXPECT_TRUE(screen()->shownExchanges().empty());
  EXPECT_EQ(field().placeholderText().toStdString(), "Ask Sam");
  EXPECT_FALSE(panel.view()->searchBar()->askHint()->isVisible());
  EXPECT_EQ(footerHints(), (std::vector<std::string>{"Send", "\u21B5", "Back", "esc"}));
  const QImage image = picture("ask-empty");
  // The mark in the bot's colour, beside the field.
  OrvaneMark* mark = panel.view()->searchBar()->mark();
  EXPECT_TRUE(near(image.pixelColor(inPanel(mark, QPoint(4, 13))), QColor(0x33, 0x66, 0xff), 12));

  // While Sam's reply is read aloud, the footer says so first.
  standIns.speaker->setSpeaking(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(footerHints(),
            (std::vector<std::string>{"Speaking", "esc", "Send", "\u21B5", "Back", "esc"}));
  picture("ask-speaking");
}

TEST_F(AskScreenTest, AnAwaitedAnswerSpinsUnderItsQuestionUntilItComes) {
  ask(QStringLiteral("What is *on* my `calendar`?"));
  ASSERT_EQ(screen()->shownExchanges().size(), 1u);
  AskScreen::ShownExchange waiting = screen()->shownExchanges()[0];
  // A question is shown exactly as typed.
  EXPECT_EQ(waiting.question->text().toStdString(), "What is *on* my `calendar`?");
  EXPECT_EQ(waiting.answer, nullptr);
  ASSERT_NE(waiting.spinner, nullptr);
  EXPECT_TRUE(waiting.spinner->isVisible());
  EXPECT_FALSE(screen()->prompt()->isVisible());
  const QImage spinning = picture("ask-waiting");
  // The spinner draws light spokes on the dark panel.
  const QRect spinner(inPanel(waiting.spinner, QPoint(0, 0)), waiting.spinner->size());
  int light = 0;
  for (int y = spinner.top(); y <= spinner.bottom(); ++y) {
    for (int x = spinner.left(); x <= spinner.right(); ++x) {
      light += spinning.pixelColor(x, y).lightness() > 80 ? 1 : 0;
    }
  }
  EXPECT_GT(light, 10);

  answer("Two meetings.");
  ASSERT_EQ(screen()->shownExchanges().size(), 1u);
  const AskScreen::ShownExchange answered = screen()->shownExchanges()[0];
  EXPECT_EQ(answered.spinner, nullptr);
  ASSERT_NE(answered.answer, nullptr);
  EXPECT_EQ(plainText(answered.answer), "Two meetings.");

  // The earlier answer stays while the next one is awaited.
  ask(QStringLiteral("And tomorrow?"));
  ASSERT_EQ(screen()->shownExchanges().size(), 2u);
  EXPECT_EQ(plainText(screen()->shownExchanges()[0].answer), "Two meetings.");
  EXPECT_NE(screen()->shownExchanges()[1].spinner, nullptr);
}

TEST_F(AskScreenTest, AnswersShowInlineStylesAndKeepEverythingElseAsWritten) {
  ask(QStringLiteral("Show me styles"));
  answer(
      "# Not a heading\n*emphasis*, **strong**, ~~struck~~ and `code`\n"
      "<b>raw</b> &amp; <img src=\"https://example.com/x.png\">");
  AnswerText* shown = screen()->shownExchanges().at(0).answer;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(plainText(shown),
            "# Not a heading\nemphasis, strong, struck and code\n"
            "<b>raw</b> &amp; <img src=\"https://example.com/x.png\">");
  const QString html = shown->html();
  EXPECT_TRUE(html.contains(QStringLiteral("<i>emphasis</i>")));
  EXPECT_TRUE(html.contains(QStringLiteral("<b>strong</b>")));
  EXPECT_TRUE(html.contains(QStringLiteral("<s>struck</s>")));
  EXPECT_TRUE(html.contains(QStringLiteral(">code</code>")));
  EXPECT_TRUE(shown->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

  const QImage image = picture("ask-styles");
  // The question in the primary text colour, the answer dimmed: the brightest pixel of each.
  auto brightest = [&](QWidget* widget) {
    int best = 0;
    const QRect area(inPanel(widget, QPoint(0, 0)), widget->size());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        best = std::max(best, image.pixelColor(x, y).lightness());
      }
    }
    return best;
  };
  EXPECT_GT(brightest(screen()->shownExchanges()[0].question), 200);
  EXPECT_LT(brightest(shown), brightest(screen()->shownExchanges()[0].question) - 15);
}

TEST_F(AskScreenTest, WordsWiderThanTheScreenWrapSoEveryCharacterShows) {
  ask(QStringLiteral("Spell it out"));
  const std::string text =
      "Alpha. " + std::string(300, 'y') + " Beta. " + std::string(300, 'z') + " END";
  answer(text);
  AnswerText* shown = screen()->shownExchanges().at(0).answer;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(plainText(shown), text);
  // Every character sits on a laid-out line that fits the answer's width, and the answer is as
  // tall as all its lines, inside the screen's width.
  const int width = shown->viewport()->width();
  EXPECT_LE(shown->mapTo(screen()->widget(), QPoint(shown->width(), 0)).x(),
            screen()->viewport()->width());
  int characters = 0;
  for (QTextBlock block = shown->document()->begin(); block.isValid(); block = block.next()) {
    QTextLayout* layout = block.layout();
    ASSERT_NE(layout, nullptr);
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      EXPECT_LE(line.naturalTextWidth(), width + 0.5) << "line " << i;
      characters += line.textLength();
    }
  }
  EXPECT_EQ(characters, static_cast<int>(text.size()));
  EXPECT_GE(shown->height(), static_cast<int>(shown->document()->size().height()));
  picture("ask-long-words");
}

TEST_F(AskScreenTest, SelectedAnswerTextCopiesAndTypedKeysStillGoToTheSearchField) {
  ask(QStringLiteral("Say something"));
  answer("Select these words please");
  AnswerText* shown = screen()->shownExchanges().at(0).answer;
  ASSERT_NE(shown, nullptr);
  const int middle = shown->height() / 2;
  dragOnScreen(shown->mapToGlobal(QPoint(1, middle)), shown->mapToGlobal(QPoint(90, middle)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown->textCursor().hasSelection(); }, waitLimitMs));
  const QString selected = shown->textCursor().selectedText();
  EXPECT_TRUE(selected.startsWith(QStringLiteral("Select"))) << selected.toStdString();

  pressKeys("ctrl+c");
  EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == selected; },
                              waitLimitMs));
  for (const char* key : {"n", "e", "x", "t"}) {
    pressKeys(key);
  }
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return field().text() == QStringLiteral("next"); }, waitLimitMs))
      << field().text().toStdString();
  EXPECT_TRUE(field().hasFocus());
  picture("ask-selected-then-typed");
}

TEST_F(AskScreenTest, OnlyWebAndMailLinksOpenWhenClicked) {
  OpenedLinks links;
  const struct {
    const char* answer;
    const char* opens;  // nothing when the link must not open
  } cases[] = {
      {"[site](https://example.com/a)", "https://example.com/a"},
      {"[plain](http://example.com/b)", "http://example.com/b"},
      {"<me@example.com>", "mailto:me@example.com"},
      {"[run](javascript:alert(1))", nullptr},
      {"[secrets](file:///etc/passwd)", nullptr},
  };
  for (const auto& item : cases) {
    ask(QStringLiteral("Link please"));
    answer(item.answer);
    AnswerText* shown = screen()->shownExchanges().back().answer;
    ASSERT_NE(shown, nullptr);
    links.opened.clear();
    click(shown->viewport(), QPoint(6, shown->height() / 2));  // where the text takes clicks
    if (item.opens != nullptr) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !links.opened.empty(); }, waitLimitMs))
          << item.answer;
      EXPECT_EQ(links.opened, std::vector<std::string>{item.opens});
    } else {
      // Not an anchor at all: the text is shown, nothing can open it.
      EXPECT_FALSE(shown->html().contains(QStringLiteral("<a "))) << item.answer;
      QCoreApplication::processEvents();
      EXPECT_TRUE(links.opened.empty()) << item.answer;
    }
  }
  picture("ask-links");
}

TEST_F(AskScreenTest, TheNewestExchangeScrollsIntoViewWhenAskedAndWhenAnswered) {
  for (int question = 1; question <= 4; ++question) {
    ask(QStringLiteral("Question %1").arg(question));
    answer(std::string(40, '\n').replace(0, 1, "A long answer") + "End of answer " +
           std::to_string(question));
  }
  ask(QStringLiteral("The newest question"));
  EXPECT_TRUE(QTest::qWaitFor([this] { return newestEndsAtTheBottom(); }, waitLimitMs));
  EXPECT_GT(scrollBar().value(), 0);
  picture("ask-scrolled-question");

  // Scrolled up by the user; the answer's arrival brings its end back into view.
  scrollBar().setValue(0);
  answer(std::string(30, '\n').replace(0, 1, "The newest answer") + "Its last line");
  EXPECT_TRUE(QTest::qWaitFor([this] { return newestEndsAtTheBottom(); }, waitLimitMs));
  picture("ask-scrolled-answer");
}

}  // namespace
}  // namespace paneltest

#include "AskScreenTest.moc"
