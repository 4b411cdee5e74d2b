/*
 * Compares UTF-8 texts by canonical equivalence and repairs malformed UTF-8, in both cases by way
 * of ICU's UTF-16 strings. The comparison tries byte equality and an ASCII check first, so only
 * the remaining pairs pay for normalisation.
 */
#include "Sources/LauncherCore/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace launcher::unicode {

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString normalized(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // Without a normaliser, or if it fails below, the decoded text is returned as it is, so the
  // comparison falls back to plain code unit equality.
  if (U_FAILURE(status))
    return source;
  icu::UnicodeString result = nfc->normalize(source, status);
  return U_SUCCESS(status) ? result : source;
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  // ASCII has no decompositions, so differing ASCII texts are never equivalent.
  if (isAscii(a) && isAscii(b))
    return false;
  return normalized(a) == normalized(b);
}

std::string repairedUtf8(std::string_view bytes) {
  if (bytes.empty())
    return {};
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never decodes to more UTF-16 units than it has bytes: three bytes of "€" give one unit,
  // four of an emoji give two. The extra unit leaves room for the terminator.
  std::vector<UChar> units(bytes.size() + 1);
  int32_t length = 0;
  // ICU substitutes each maximal ill-formed subpart, as the Unicode standard recommends.
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status))
    return {};
  std::string result;
  icu::UnicodeString(units.data(), length).toUTF8String(result);
  return result;
}

}  // namespace launcher::unicode
