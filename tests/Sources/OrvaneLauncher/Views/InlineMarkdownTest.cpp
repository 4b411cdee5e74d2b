// Answers as the ask screen reads them: the inline Markdown that is styled, everything else kept
// as written, and which links may open.
#include <gtest/gtest.h>

#include "Sources/OrvaneLauncher/Views/InlineMarkdown.h"

namespace launcher {
namespace {

// The runs in a compact form: plain text as is, a styled run as <flags:text> with i for
// emphasis, b strong, s strikethrough, c code and @target for a link.
std::string described(const std::vector<MarkdownRun>& runs) {
  std::string text;
  for (const MarkdownRun& run : runs) {
    std::string flags;
    flags += run.emphasis ? "i" : "";
    flags += run.strong ? "b" : "";
    flags += run.strikethrough ? "s" : "";
    flags += run.code ? "c" : "";
    if (!run.link.isEmpty()) {
      flags += "@" + run.link.toStdString();
    }
    text +=
        flags.empty() ? run.text.toStdString() : "<" + flags + ":" + run.text.toStdString() + ">";
  }
  return text;
}

TEST(InlineMarkdownTest, StylesOnlyInlineMarkdownAndKeepsEverythingElseAsWritten) {
  const struct {
    const char* answer;
    const char* shown;
  } cases[] = {
      {"plain words", "plain words"},
      {"*one* and _two_", "<i:one> and <i:two>"},
      {"**bold** and __bold__", "<b:bold> and <b:bold>"},
      {"~~gone~~ and ~gone~", "<s:gone> and <s:gone>"},
      {"`a *b* c` and `` x`y ``", "<c:a *b* c> and <c:x`y>"},
      {"*a **b** c*", "<i:a ><ib:b><i: c>"},
      {"***both***", "<ib:both>"},
      {"[the site](https://example.com/a?b=1)", "<@https://example.com/a?b=1:the site>"},
      {"[*styled* link](http://example.com)",
       "<i@http://example.com:styled><@http://example.com: link>"},
      {"<https://example.com> or <me@example.com>",
       "<@https://example.com:https://example.com> or <@mailto:me@example.com:me@example.com>"},
      {"[run](javascript:alert(1))", "<@javascript:alert(1):run>"},
      {"![a cat](https://example.com/cat.png)", "a cat"},
      // Block syntax, raw HTML and entities stay literal; breaks and spaces are kept.
      {"# Heading\n- item\n> quote\n    code", "# Heading\n- item\n> quote\n    code"},
      {"1. first\n\n---", "1. first\n\n---"},
      {"<b>bold</b> <script>alert(1)</script>", "<b>bold</b> <script>alert(1)</script>"},
      {"a &amp; b &#42;", "a &amp; b &#42;"},
      // Delimiters without a partner, escapes and words with underscores.
      {"**unclosed and `open", "**unclosed and `open"},
      {"\\*not emphasis\\* and \\`not code\\`", "*not emphasis* and `not code`"},
      {"snake_case_name and 2*3*4", "snake_case_name and 2<i:3>4"},
      {"a * b * c", "a * b * c"},
      {"[not a link] and [text](", "[not a link] and [text]("},
      {"~~~three~~~", "~~~three~~~"},
      {"", ""},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(described(parseInlineMarkdown(QString::fromUtf8(item.answer))), item.shown)
        << item.answer;
  }
}

TEST(InlineMarkdownTest, OnlyWebAndMailAddressesOpen) {
  const struct {
    const char* target;
    bool opens;
  } cases[] = {
      {"https://example.com", true},
      {"http://example.com/path?q=1#top", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:me@example.com", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"data:text/html,<b>x</b>", false},
      {"smb://server/share", false},
      {"/relative/path", false},
      {"example.com", false},
      {"https://", false},
      {"mailto:", false},
      {"", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(linkOpens(QString::fromUtf8(item.target)), item.opens) << item.target;
  }
}

TEST(InlineMarkdownTest, RichTextEscapesTheAnswerAndAnchorsOnlyLinksThatOpen) {
  const QString html = inlineMarkdownHtml(
      parseInlineMarkdown(QStringLiteral("<img src=x onerror=y> \"q\" [web](https://example.com/"
                                         "?a=1&b=2) [mail](mailto:me@example.com) "
                                         "[script](javascript:alert(1)) [file](file:///etc)")),
      QStringLiteral("#6b6bf0"));
  EXPECT_FALSE(html.contains(QStringLiteral("<img")));
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x onerror=y&gt; &quot;q&quot;")));
  EXPECT_EQ(html.count(QStringLiteral("<a ")), 2);
  EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://example.com/?a=1&amp;b=2\"")));
  EXPECT_TRUE(html.contains(QStringLiteral("href=\"mailto:me@example.com\"")));
  EXPECT_FALSE(html.contains(QStringLiteral("javascript:alert(1)\"")));
  EXPECT_FALSE(html.contains(QStringLiteral("file:")));
  EXPECT_TRUE(html.contains(QStringLiteral("white-space:pre-wrap")));
}

}  // namespace
}  // namespace launcher
