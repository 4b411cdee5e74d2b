#include "text/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace text {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string canonicalForm(std::string_view text) {
  if (isAscii(text))
    return std::string(text);
  auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString normalized;
  if (U_SUCCESS(status))
    normalized = nfc->normalize(source, status);
  // ICU's NFC data is built into the library; should it ever be missing, texts still compare
  // by their code points.
  std::string result;
  (U_SUCCESS(status) ? normalized : source).toUTF8String(result);
  return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  // ASCII has no decompositions, so differing ASCII texts are never equivalent.
  if (isAscii(a) && isAscii(b))
    return false;
  return canonicalForm(a) == canonicalForm(b);
}

std::string repairedUtf8(std::string_view bytes) {
  // Most texts read from files are ASCII, which is well-formed as it is; a listing repairs
  // thousands of titles, and the round trip through UTF-16 costs three allocations each.
  if (isAscii(bytes))
    return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> units(bytes.size() + 1);
  int32_t length = 0;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status))
    return {};
  std::string result;
  icu::UnicodeString(units.data(), length).toUTF8String(result);
  return result;
}

}  // namespace text
