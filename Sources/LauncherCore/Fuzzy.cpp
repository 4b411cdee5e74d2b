#include "Sources/LauncherCore/Fuzzy.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace launcher::Fuzzy {

namespace {

constexpr std::int64_t kMatchPoints = 1;
constexpr std::int64_t kAdjacentPoints = 6;
constexpr std::int64_t kWordStartPoints = 10;
constexpr std::int64_t kTitleStartPoints = 12;  // on top of the word-start points
constexpr std::int64_t kPenaltyStride = 8;

// A text as user-perceived characters: lower-cased, NFC-normalised code points. Most texts need
// no segmentation (every code point is a character of its own) and leave `starts` empty;
// otherwise character i is text[starts[i], starts[i + 1]). Two characters are equal exactly when
// their code points are.
struct Characters {
  std::u32string text;
  std::vector<std::uint32_t> starts;

  size_t size() const { return starts.empty() ? text.size() : starts.size() - 1; }
  size_t begin(size_t i) const { return starts.empty() ? i : starts[i]; }
  size_t end(size_t i) const { return starts.empty() ? i + 1 : starts[i + 1]; }

  bool same(size_t i, const Characters& other, size_t k) const {
    size_t at = begin(i), otherAt = other.begin(k);
    size_t length = end(i) - at;
    if (length != other.end(k) - otherAt)
      return false;
    return length == 1 ? text[at] == other.text[otherAt]
                       : std::memcmp(text.data() + at, other.text.data() + otherAt,
                                     length * sizeof(char32_t)) == 0;
  }

  // Letters and numbers are judged by a character's first code point.
  bool isLetterOrNumber(size_t i) const {
    char32_t c = text[begin(i)];
    if (c < 0x80)
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    auto point = static_cast<UChar32>(c);
    return u_hasBinaryProperty(point, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(point, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  }
};

bool isAsciiWhitespace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// True for a non-ASCII code point that always forms a character of its own, is already in NFC
// whatever surrounds it, and lower-cases to a single code point without looking at context.
// Texts made only of such code points (and ASCII without a CR LF pair) skip segmentation and
// normalisation, which keeps scoring thousands of titles per keystroke cheap.
bool standsAlone(UChar32 c) {
  if (c == 0x0130 || c == 0x03A3)
    return false;  // lower-case to two code points / by context
  auto breakKind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  if (breakKind != U_GCB_OTHER && breakKind != U_GCB_CONTROL && breakKind != U_GCB_LF) {
    return false;
  }
  return u_getCombiningClass(c) == 0 &&
         u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
}

// The facts `characters` needs about the code points of the alphabetic scripts most titles are
// written in (below U+0800: Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic), looked up once.
struct CodePointFacts {
  char32_t lower = 0;
  bool alone = false;
  bool whitespace = false;
};

constexpr UChar32 kTabulated = 0x800;

const CodePointFacts& facts(UChar32 c) {
  static const std::vector<CodePointFacts> table = [] {
    std::vector<CodePointFacts> made(kTabulated);
    for (UChar32 point = 0; point < kTabulated; ++point) {
      made[point] = {static_cast<char32_t>(u_tolower(point)), standsAlone(point),
                     static_cast<bool>(u_isUWhiteSpace(point))};
    }
    return made;
  }();
  return table[c];
}

icu::BreakIterator& characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
      made.reset();
    return made;
  }();
  if (!breaks)
    throw std::runtime_error("ICU character break iterator is not available");
  return *breaks;
}

void segmentWithIcu(std::string_view utf8, bool dropWhitespace, Characters& out) {
  out.text.clear();
  out.starts.assign(1, 0);
  // Default (root) lower-casing is locale-independent: a Turkish user's "I" still meets "i".
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  text.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_SUCCESS(status))
      text = std::move(normal);
  }

  icu::BreakIterator& breaks = characterBreaks();
  breaks.setText(text);
  int32_t start = breaks.first();
  for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks.next()) {
    if (dropWhitespace && u_isUWhiteSpace(text.char32At(start)))
      continue;
    for (int32_t at = start; at < end; at = text.moveIndex32(at, 1)) {
      out.text.push_back(static_cast<char32_t>(text.char32At(at)));
    }
    out.starts.push_back(static_cast<std::uint32_t>(out.text.size()));
  }
}

// Fills `out` (reusing its storage) with the characters of the UTF-8 text.
void characters(std::string_view utf8, bool dropWhitespace, Characters& out) {
  out.text.clear();
  out.starts.clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  auto length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    uint8_t byte = bytes[i];
    if (byte < 0x80) {
      ++i;
      if (byte == '\r' && i < length && bytes[i] == '\n')
        return segmentWithIcu(utf8, dropWhitespace, out);
      if (dropWhitespace && isAsciiWhitespace(byte))
        continue;
      out.text.push_back(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      return segmentWithIcu(utf8, dropWhitespace, out);
    if (c < kTabulated) {
      const CodePointFacts& known = facts(c);
      if (!known.alone)
        return segmentWithIcu(utf8, dropWhitespace, out);
      if (dropWhitespace && known.whitespace)
        continue;
      out.text.push_back(known.lower);
      continue;
    }
    if (!standsAlone(c))
      return segmentWithIcu(utf8, dropWhitespace, out);
    if (dropWhitespace && u_isUWhiteSpace(c))
      continue;
    out.text.push_back(static_cast<char32_t>(u_tolower(c)));
  }
}

// The greedy left-to-right scan of one attempt that matches the query's first character at
// title position `start`. `same(j, q)` tells whether title character j equals query character q.
template <typename Same>
std::optional<std::int64_t> match(const Characters& query, const Characters& title, size_t start,
                                  const Same& same) {
  std::int64_t score = 0;
  std::int64_t previous = -2;  // so that the first query character never counts as adjacent
  size_t position = start;
  const size_t titleSize = title.size();
  for (size_t q = 0; q < query.size(); ++q) {
    size_t j = position;
    while (j < titleSize && !same(j, q))
      ++j;
    if (j >= titleSize)
      return std::nullopt;
    score += kMatchPoints;
    if (static_cast<std::int64_t>(j) == previous + 1)
      score += kAdjacentPoints;
    if (j == 0) {
      score += kWordStartPoints + kTitleStartPoints;
    } else if (!title.isLetterOrNumber(j - 1)) {
      score += kWordStartPoints;
    }
    previous = static_cast<std::int64_t>(j);
    position = j + 1;
  }
  return score;
}

template <typename Same>
std::optional<std::int64_t> bestMatch(const Characters& query, const Characters& title,
                                      const Same& same) {
  std::optional<std::int64_t> best;
  for (size_t i = 0; i < title.size(); ++i) {
    if (!same(i, 0))
      continue;
    auto attempt = match(query, title, i, same);
    // The scan is greedy: when the rest of the query does not fit after this start, it fits
    // after no later start either.
    if (!attempt)
      break;
    if (!best || *attempt > *best)
      best = attempt;
  }
  return best;
}

}  // namespace

std::optional<std::int64_t> score(std::string_view queryText, std::string_view titleText) {
  // Reused between calls, so that scoring every row on a keystroke allocates nothing; the query
  // is the same for every row of a keystroke and is converted only when it changes. (At first
  // both are empty, and the empty text has no characters.)
  thread_local Characters query, title;
  thread_local std::string lastQuery;
  if (lastQuery != queryText) {
    characters(queryText, /*dropWhitespace=*/true, query);
    lastQuery.assign(queryText);
  }
  if (query.size() == 0)
    return 0;
  characters(titleText, /*dropWhitespace=*/false, title);
  if (query.size() > title.size())
    return std::nullopt;

  std::optional<std::int64_t> best;
  if (query.starts.empty() && title.starts.empty()) {
    const char32_t* t = title.text.data();
    const char32_t* q = query.text.data();
    best = bestMatch(query, title, [t, q](size_t j, size_t k) { return t[j] == q[k]; });
  } else {
    best = bestMatch(query, title, [&](size_t j, size_t k) { return title.same(j, query, k); });
  }
  if (!best)
    return std::nullopt;
  auto penalty =
      (static_cast<std::int64_t>(title.size()) - static_cast<std::int64_t>(query.size())) /
      kPenaltyStride;
  return *best - penalty;
}

}  // namespace launcher::Fuzzy
