#pragma once

#include <string_view>

namespace calendar_bridge {

// The content lines of raw iCalendar text, for the scans that run before (and mostly instead
// of) libical's parse. Plain functions of the text: safe on any thread that owns it.

// One raw content line: its bytes without the line break, and where it starts and the next
// line starts in the text.
struct RawLine {
  std::string_view text;
  size_t begin = 0;
  size_t end = 0;
  bool folded = false;  // a continuation of the line before it
};

// The lines of a text, in order, each read once; every scan here walks a text this way.
class RawLines {
 public:
  explicit RawLines(std::string_view text) : text_(text) {}

  bool next(RawLine& line) {
    if (at_ >= text_.size()) {
      return false;
    }
    const size_t newline = text_.find('\n', at_);
    line.begin = at_;
    line.end = newline == std::string_view::npos ? text_.size() : newline + 1;
    line.text = text_.substr(at_, line.end - at_);
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) {
      line.text.remove_suffix(1);
    }
    line.folded = !line.text.empty() && (line.text.front() == ' ' || line.text.front() == '\t');
    at_ = line.end;
    return true;
  }

  // Whether the line after the last one read continues it.
  bool nextIsFolded() const {
    return at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t');
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The value of a raw content line: the text after the colon that ends its name and parameters.
inline std::string_view lineValue(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      return line.substr(i + 1);
    }
  }
  return {};
}

// Names in iCalendar are ASCII and compared without case, whatever the process's locale; this is
// called for every line of every item, so it stays inline.
inline char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool startsWithName(std::string_view line, std::string_view name) {
  if (line.size() <= name.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (upperAscii(line[i]) != name[i]) {
      return false;
    }
  }
  const char after = line[name.size()];
  return after == ':' || after == ';';
}

}  // namespace calendar_bridge
