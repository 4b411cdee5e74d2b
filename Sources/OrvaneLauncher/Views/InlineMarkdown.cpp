/*
 * Turns inline Markdown into a flat list of styled runs, and those runs into Qt rich text. Parser
 * scans from left to right into a list of items: finished nodes, plus delimiters and brackets that
 * may still become markup. A closing bracket with a target folds the items since its opener into a
 * link or image, and the end of the input pairs the remaining delimiters; leftovers become literal
 * text. flatten then walks the tree, handing styles down to the leaves, and append merges
 * neighbours of equal style. inlineMarkdownHtml works from the runs alone.
 */
#include "Sources/OrvaneLauncher/Views/InlineMarkdown.h"

#include <optional>

#include <QRegularExpression>

namespace launcher {

namespace {

// Text and code nodes are leaves; the other kinds show only their children, which for an image are
// its description.
struct Node {
  enum class Kind { text, code, emphasis, strong, strikethrough, link, image };
  Kind kind = Kind::text;
  QString text;    // of text and code
  QString target;  // of links and images
  std::vector<Node> children;
};

// An entry of the flat list that the scan builds: finished nodes, runs of *, _ or ~ that may
// still pair up, and [ or ![ that may still open a link.
struct Item {
  enum class Kind { node, delimiter, bracket };
  Kind kind = Kind::node;
  Node node;
  QChar character;
  // Characters of the run not used up yet. originalCount keeps the scanned length, which the rule
  // of three in mayPair needs.
  int count = 0;
  int originalCount = 0;
  bool canOpen = false;
  bool canClose = false;
  bool image = false;
  // For brackets: cleared when a link closes after this [, so that it can't become a link around
  // that one.
  bool active = true;
};

// Works by exclusion, so symbols such as + and $ count too, which isPunct alone would miss.
bool isAsciiPunctuation(QChar c) {
  return c.unicode() < 128 && c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
}

bool isPunctuation(QChar c) {
  return isAsciiPunctuation(c) || c.isPunct() || c.isSymbol();
}

Item textItem(const QString& text) {
  Item item;
  item.node.text = text;
  return item;
}

// What an unused delimiter or bracket shows.
QString literalOf(const Item& item) {
  switch (item.kind) {
    case Item::Kind::node:
      break;
    case Item::Kind::delimiter:
      return QString(item.count, item.character);
    case Item::Kind::bracket:
      return item.image ? QStringLiteral("![") : QStringLiteral("[");
  }
  return {};
}

// Moves the nodes out of the range, so the caller must erase those items or not use them again.
std::vector<Node> nodesOf(std::vector<Item>::iterator begin, std::vector<Item>::iterator end) {
  std::vector<Node> nodes;
  for (auto item = begin; item != end; ++item) {
    if (item->kind == Item::Kind::node) {
      nodes.push_back(std::move(item->node));
    } else {
      Node text;
      text.text = literalOf(*item);
      nodes.push_back(std::move(text));
    }
  }
  return nodes;
}

bool mayPair(const Item& opener, const Item& closer) {
  if (opener.character != closer.character) {
    return false;
  }
  // Strikethrough uses up whole runs, so "~~a~" does not pair.
  if (closer.character == '~') {
    return opener.count == closer.count;
  }
  // A run that can both open and close pairs only when the lengths do not add up to a multiple
  // of three, unless both are multiples of three (so that "*a**b*" is not read as strong).
  if ((opener.canClose || closer.canOpen) &&
      (opener.originalCount + closer.originalCount) % 3 == 0 &&
      !(opener.originalCount % 3 == 0 && closer.originalCount % 3 == 0)) {
    // In "*a**b*" the middle run meets the first: 1 + 2 = 3, so they stay apart. The last star
    // refuses the middle run for the same reason and pairs with the first, giving emphasis around
    // "a**b".
    return false;
  }
  return true;
}

// Pairs the delimiter runs after `bottom`, innermost first, wrapping what lies between each
// pair into emphasis, strong emphasis or strikethrough.
void pairDelimiters(std::vector<Item>& items, std::size_t bottom) {
  // Items before `bottom` are left alone. Closers are taken from left to right, and each looks
  // back for the nearest opener that fits.
  std::size_t closer = bottom;
  while (closer < items.size()) {
    if (items[closer].kind != Item::Kind::delimiter || !items[closer].canClose) {
      ++closer;
      continue;
    }
    std::optional<std::size_t> opener;
    // Compares before it decrements, so the body sees closer - 1 down to `bottom` and no wrapped
    // index.
    for (std::size_t at = closer; at-- > bottom;) {
      if (items[at].kind == Item::Kind::delimiter && items[at].canOpen &&
          mayPair(items[at], items[closer])) {
        opener = at;
        break;
      }
    }
    // The run stays in the list: it may still open for a later closer, or else ends as literal
    // text.
    if (!opener) {
      ++closer;
      continue;
    }
    Node wrapped;
    int used = 1;
    if (items[closer].character == '~') {
      used = items[closer].count;
      wrapped.kind = Node::Kind::strikethrough;
    } else {
      // For "***a***" the first round uses two stars from each side for strong, and the next round
      // wraps that in emphasis with the one left on each side.
      used = items[*opener].count >= 2 && items[closer].count >= 2 ? 2 : 1;
      wrapped.kind = used == 2 ? Node::Kind::strong : Node::Kind::emphasis;
    }
    const auto inner = items.begin() + static_cast<std::ptrdiff_t>(*opener) + 1;
    const auto innerEnd = items.begin() + static_cast<std::ptrdiff_t>(closer);
    wrapped.children = nodesOf(inner, innerEnd);
    // Erasing invalidates the iterators from `inner` on, so the insertion uses the one that erase
    // returns. After that only indexes are used, since inserting may move the storage.
    const auto wrappedAt = items.erase(inner, innerEnd);
    Item node;
    node.node = std::move(wrapped);
    items.insert(wrappedAt, std::move(node));
    // The list now reads opener, wrapped node, closer, whatever lay between. An opener at 1 and a
    // closer at 5 become 1 and 3.
    closer = *opener + 2;
    items[*opener].count -= used;
    items[closer].count -= used;
    // A closer with characters left is tried again in the next round; once it is removed, the same
    // index names the item after it.
    if (items[closer].count == 0) {
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(closer));
    }
    if (items[*opener].count == 0) {
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(*opener));
      // Removing the opener moved everything behind it down by one.
      --closer;
    }
  }
}

// The scan over one answer.
class Parser {
 public:
  explicit Parser(const QString& text) : text_(text) {}

  std::vector<Node> parse() {
    while (at_ < text_.size()) {
      const QChar c = text_[at_];
      // A backslash before anything else, such as a letter, or at the very end falls through and
      // stays as text.
      if (c == '\\' && at_ + 1 < text_.size() &&
          (isAsciiPunctuation(text_[at_ + 1]) || text_[at_ + 1] == '\n')) {
        // An escaped line break is a hard break: the break stays, the backslash goes.
        pending_ += text_[at_ + 1];
        at_ += 2;
      } else if (c == '`') {
        codeSpan();
      } else if (c == '<') {
        autolink();
      } else if (c == '*' || c == '_' || c == '~') {
        delimiterRun(c);
      } else if (c == '!' && at_ + 1 < text_.size() && text_[at_ + 1] == '[') {
        openBracket(true);
      } else if (c == '[') {
        openBracket(false);
      } else if (c == ']') {
        closeBracket();
      } else {
        pending_ += c;
        ++at_;
      }
    }
    // The last text must join the items before they are turned into nodes. Pairing waits until now
    // because a later run may still close an earlier one; delimiters inside links were paired when
    // the link closed.
    flush();
    pairDelimiters(items_, 0);
    return nodesOf(items_.begin(), items_.end());
  }

 private:
  void flush() {
    if (!pending_.isEmpty()) {
      items_.push_back(textItem(pending_));
      pending_.clear();
    }
  }

  qsizetype runLength(qsizetype from, QChar c) const {
    qsizetype end = from;
    while (end < text_.size() && text_[end] == c) {
      ++end;
    }
    return end - from;
  }

  // Only a run of exactly the opening length closes the span, so "``a`b``" gives the code "a`b".
  // Without one, the opening backticks become text and the scan goes on right after them.
  void codeSpan() {
    const qsizetype length = runLength(at_, '`');
    for (qsizetype end = at_ + length; end < text_.size();) {
      if (text_[end] != '`') {
        ++end;
        continue;
      }
      const qsizetype closing = runLength(end, '`');
      if (closing == length) {
        QString code = text_.mid(at_ + length, end - at_ - length);
        // Dropping one space at each end lets code begin or end with a backtick: "`` `a` ``" gives
        // "`a`". A span of nothing but spaces is kept whole.
        if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
            !code.trimmed().isEmpty()) {
          code = code.mid(1, code.size() - 2);
        }
        flush();
        Item item;
        item.node.kind = Node::Kind::code;
        item.node.text = code;
        items_.push_back(std::move(item));
        at_ = end + closing;
        return;
      }
      // Skips the whole run, so that part of a longer run can't pass for the closing one.
      end += closing;
    }
    pending_ += text_.mid(at_, length);
    at_ += length;
  }

  // <scheme:anything-without-spaces> or <user@example.com>; anything else is a literal "<".
  void autolink() {
    const qsizetype close = text_.indexOf('>', at_ + 1);
    // Without a ">" ahead `inside` is empty and matches neither pattern, so `close` is a real
    // position wherever it is used below.
    const QString inside = close < 0 ? QString() : text_.mid(at_ + 1, close - at_ - 1);
    // The scheme takes 2 to 32 characters, so "<a:b>" stays literal.
    static const QRegularExpression uri(
        QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]{1,31}:[^\\s<>\\x00-\\x1f\\x7f]*$"));
    static const QRegularExpression email(QStringLiteral(
        "^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    QString target;
    if (uri.match(inside).hasMatch()) {
      target = inside;
    } else if (email.match(inside).hasMatch()) {
      target = QStringLiteral("mailto:") + inside;
    } else {
      pending_ += '<';
      ++at_;
      return;
    }
    flush();
    Item item;
    item.node.kind = Node::Kind::link;
    item.node.target = target;
    Node shown;
    shown.text = inside;
    item.node.children.push_back(std::move(shown));
    items_.push_back(std::move(item));
    at_ = close + 1;
  }

  void delimiterRun(QChar c) {
    const qsizetype length = runLength(at_, c);
    // The ends of the text count as spaces, so a run can open at the very start and close at the
    // very end.
    const QChar before = at_ > 0 ? text_[at_ - 1] : QChar(' ');
    const QChar after = at_ + length < text_.size() ? text_[at_ + length] : QChar(' ');
    // A left-flanking run leans on the text after it, a right-flanking one on the text before it.
    // The star in "a *b" is left-flanking only; the one in "a * b" is neither and stays literal.
    const bool leftFlanking =
        !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
    const bool rightFlanking =
        !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
    Item item;
    item.kind = Item::Kind::delimiter;
    item.character = c;
    item.count = item.originalCount = static_cast<int>(length);
    if (c == '_') {
      // Inside a word, underscores are just underscores (snake_case_names).
      item.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
      item.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
    } else {
      item.canOpen = leftFlanking;
      item.canClose = rightFlanking;
    }
    // Three or more tildes neither open nor close, and stay as text.
    if (c == '~' && length > 2) {
      item.canOpen = item.canClose = false;
    }
    flush();
    items_.push_back(std::move(item));
    at_ += length;
  }

  void openBracket(bool image) {
    flush();
    Item item;
    item.kind = Item::Kind::bracket;
    item.image = image;
    items_.push_back(std::move(item));
    at_ += image ? 2 : 1;
  }

  void closeBracket() {
    // Text before the "]" must be an item by now, or it would end up behind the link instead of
    // inside it.
    flush();
    std::optional<std::size_t> opener;
    for (std::size_t index = items_.size(); index-- > 0;) {
      if (items_[index].kind == Item::Kind::bracket) {
        opener = index;
        break;
      }
    }
    ++at_;
    std::optional<QString> target;
    if (opener && items_[*opener].active) {
      target = inlineTarget();
    }
    if (!target) {
      if (opener) {
        // As plain text this opener no longer hides an earlier one: in "[a [b] c](d)" the second
        // "]" finds the first "[" and makes the link.
        items_[*opener] = textItem(literalOf(items_[*opener]));
      }
      pending_ += ']';
      return;
    }
    // Delimiters inside the brackets pair among themselves first, so emphasis can't cross the
    // link's edge: in "*[a*](b)" both stars stay literal.
    pairDelimiters(items_, *opener + 1);
    Node link;
    link.kind = items_[*opener].image ? Node::Kind::image : Node::Kind::link;
    link.target = *target;
    link.children =
        nodesOf(items_.begin() + static_cast<std::ptrdiff_t>(*opener) + 1, items_.end());
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*opener), items_.end());
    const bool isLink = link.kind == Node::Kind::link;
    Item item;
    item.node = std::move(link);
    items_.push_back(std::move(item));
    // In "[a [b](c) d](e)" only "b" becomes a link. Images don't disable anything, so a link's
    // text may contain one.
    if (isLink) {
      // No link inside a link.
      for (auto& earlier : items_) {
        if (earlier.kind == Item::Kind::bracket && !earlier.image) {
          earlier.active = false;
        }
      }
    }
  }

  // Passes at most one line break, so a blank line stops it. Sets `sawSpace` but does not clear
  // it, which is left to the caller.
  void skipSpaces(qsizetype& at, bool& sawSpace) const {
    bool lineBreak = false;
    while (at < text_.size() &&
           (text_[at] == ' ' || text_[at] == '\t' || (text_[at] == '\n' && !lineBreak))) {
      lineBreak = lineBreak || text_[at] == '\n';
      sawSpace = true;
      ++at;
    }
  }

  // "(destination "title")" right after "]": the destination, with `at_` moved past it; nothing
  // (and `at_` unmoved) when what follows is not one.
  std::optional<QString> inlineTarget() {
    qsizetype at = at_;
    if (at >= text_.size() || text_[at] != '(') {
      return std::nullopt;
    }
    ++at;
    bool sawSpace = false;
    skipSpaces(at, sawSpace);
    QString destination;
    if (at < text_.size() && text_[at] == '<') {
      // This form may hold spaces and unbalanced parentheses, but no line break.
      for (++at;; ++at) {
        if (at >= text_.size() || text_[at] == '\n' || text_[at] == '<') {
          return std::nullopt;
        }
        if (text_[at] == '>') {
          ++at;
          break;
        }
        // Steps over the backslash only, so the escaped character, even a ">", is added below as
        // part of the destination.
        if (text_[at] == '\\' && at + 1 < text_.size() && isAsciiPunctuation(text_[at + 1])) {
          ++at;
        }
        destination += text_[at];
      }
    } else {
      // Ends at a space, a control character or the first ")" without a partner: "(a(b)c)" gives
      // "a(b)c".
      int depth = 0;
      while (at < text_.size()) {
        const QChar c = text_[at];
        if (c.isSpace() || c.category() == QChar::Other_Control) {
          break;
        }
        if (c == '\\' && at + 1 < text_.size() && isAsciiPunctuation(text_[at + 1])) {
          destination += text_[at + 1];
          at += 2;
          continue;
        }
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (depth == 0) {
            break;
          }
          --depth;
        }
        destination += c;
        ++at;
      }
      if (depth != 0) {
        return std::nullopt;
      }
    }
    // Cleared because a title needs a space between itself and the destination; spaces before the
    // destination don't count.
    sawSpace = false;
    skipSpaces(at, sawSpace);
    if (sawSpace && at < text_.size() &&
        (text_[at] == '"' || text_[at] == '\'' || text_[at] == '(')) {
      const QChar close = text_[at] == '(' ? QChar(')') : text_[at];
      // The title is read only to find its end and is then dropped. After a backslash two
      // characters are skipped, so an escaped quote doesn't end it.
      for (++at;; ++at) {
        if (at >= text_.size()) {
          return std::nullopt;
        }
        if (text_[at] == '\\' && at + 1 < text_.size()) {
          ++at;
          continue;
        }
        if (text_[at] == close) {
          ++at;
          break;
        }
      }
      skipSpaces(at, sawSpace);
    }
    if (at >= text_.size() || text_[at] != ')') {
      return std::nullopt;
    }
    at_ = at + 1;
    return destination;
  }

  // A reference, so the text must outlive the parser.
  const QString& text_;
  qsizetype at_ = 0;
  // Literal characters read since the last item. They must be flushed before another item is
  // added, or they would land after it.
  QString pending_;
  std::vector<Item> items_;
};

void append(std::vector<MarkdownRun>& runs, const MarkdownRun& style, const QString& text) {
  if (text.isEmpty()) {
    return;
  }
  if (!runs.empty()) {
    MarkdownRun& last = runs.back();
    // Takes on the last run's text so that the comparison covers the style alone, including any
    // field later added to MarkdownRun.
    MarkdownRun same = style;
    same.text = last.text;
    if (same == last) {
      last.text += text;
      return;
    }
  }
  MarkdownRun run = style;
  run.text = text;
  runs.push_back(std::move(run));
}

void flatten(const std::vector<Node>& nodes, const MarkdownRun& style,
             std::vector<MarkdownRun>& runs) {
  for (const Node& node : nodes) {
    MarkdownRun inner = style;
    switch (node.kind) {
      case Node::Kind::text:
        append(runs, style, node.text);
        // Goes on with the next node, past the recursion below the switch.
        continue;
      case Node::Kind::code:
        inner.code = true;
        append(runs, inner, node.text);
        continue;
      case Node::Kind::emphasis:
        inner.emphasis = true;
        break;
      case Node::Kind::strong:
        inner.strong = true;
        break;
      case Node::Kind::strikethrough:
        inner.strikethrough = true;
        break;
      case Node::Kind::link:
        inner.link = node.target;
        break;
      // Adds no style of its own; inside a link the description keeps that link's target.
      case Node::Kind::image:
        // Its description only: an answer never makes the launcher fetch anything.
        break;
    }
    flatten(node.children, inner, runs);
  }
}

}  // namespace

std::vector<MarkdownRun> parseInlineMarkdown(const QString& text) {
  std::vector<MarkdownRun> runs;
  flatten(Parser(text).parse(), MarkdownRun{}, runs);
  return runs;
}

bool linkOpens(const QString& target) {
  const QUrl url(target, QUrl::StrictMode);
  if (!url.isValid()) {
    return false;
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("mailto")) {
    // A mailto address has no host; the recipient is in the path.
    return !url.path().isEmpty();
  }
  return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
         !url.host().isEmpty();
}

QString inlineMarkdownHtml(const std::vector<MarkdownRun>& runs, const QString& linkColour) {
  QString html = QStringLiteral("<div style=\"white-space:pre-wrap\">");
  for (const MarkdownRun& run : runs) {
    // Escaped before any tag goes around it, so markup in the text shows as written while the tags
    // added below still work.
    QString piece = run.text.toHtmlEscaped();
    // Tags are added from the inside out, code first and the anchor last, and each run closes its
    // own, so they nest properly.
    if (run.code) {
      piece = QStringLiteral("<code style=\"font-family:'DejaVu Sans Mono'\">") + piece +
              QStringLiteral("</code>");
    }
    if (run.strikethrough) {
      piece = QStringLiteral("<s>") + piece + QStringLiteral("</s>");
    }
    if (run.emphasis) {
      piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
    }
    if (run.strong) {
      piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
    }
    if (!run.link.isEmpty() && linkOpens(run.link)) {
      // Both values go into one arg call: a second, chained call could take a percent escape in
      // the encoded target, such as %20, for a place marker.
      piece =
          QStringLiteral("<a href=\"%1\" style=\"color:%2\">")
              .arg(QUrl(run.link, QUrl::StrictMode).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                   linkColour.toHtmlEscaped()) +
          piece + QStringLiteral("</a>");
    }
    html += piece;
  }
  return html + QStringLiteral("</div>");
}

}  // namespace launcher
