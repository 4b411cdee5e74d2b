#pragma once

#include <vector>

#include <QString>
#include <QUrl>

namespace launcher {

// A stretch of an answer with one style.
struct MarkdownRun {
  QString text;
  bool emphasis = false;
  bool strong = false;
  bool strikethrough = false;
  bool code = false;
  // The link target as written, when the run is the text of a link (clickable or not).
  QString link;

  bool operator==(const MarkdownRun&) const = default;
};

// Answers come from outside and are untrusted: only inline Markdown is read (emphasis, strong
// emphasis, strikethrough, code spans, links and autolinks, backslash escapes). Everything else
// stays literal text, exactly as written with its spaces and line breaks: headings, lists,
// quotes, code blocks, HTML tags and entities. An image shows its description and loads nothing.
// Delimiters that find no partner stay literal, so no input fails.
std::vector<MarkdownRun> parseInlineMarkdown(const QString& text);

// Whether a link target may be opened: only http, https and mailto addresses.
bool linkOpens(const QString& target);

// The runs as Qt rich text for a label: all text escaped, the styles as tags, and anchors only
// for targets that `linkOpens`, in `linkColour`. Line breaks and spaces are kept.
QString inlineMarkdownHtml(const std::vector<MarkdownRun>& runs, const QString& linkColour);

}  // namespace launcher
