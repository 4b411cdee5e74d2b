#include "text/JsonText.h"

#include <nlohmann/json.hpp>

namespace text {

namespace {

template <typename Json>
std::string dumpWithEscapedSolidus(const Json& value, int indent, InvalidUtf8 invalid) {
  std::string plain = value.dump(indent, ' ', false,
                                 invalid == InvalidUtf8::replace ? Json::error_handler_t::replace
                                                                 : Json::error_handler_t::strict);
  // Outside strings JSON text holds only brackets, separators, blanks, numbers and literals, and
  // the byte 0x2F never occurs inside a multi-byte UTF-8 sequence, so every solidus in the text
  // belongs to a string and can be escaped without parsing again.
  std::string text;
  text.reserve(plain.size() + plain.size() / 16);
  for (char c : plain) {
    if (c == '/')
      text += '\\';
    text += c;
  }
  return text;
}

}  // namespace

std::string dumpJson(const nlohmann::json& value, InvalidUtf8 invalid) {
  return dumpWithEscapedSolidus(value, -1, invalid);
}

std::string dumpJson(const nlohmann::ordered_json& value, InvalidUtf8 invalid) {
  return dumpWithEscapedSolidus(value, -1, invalid);
}

std::string dumpJsonIndented(const nlohmann::json& value, int indent) {
  return dumpWithEscapedSolidus(value, indent, InvalidUtf8::fail);
}

}  // namespace text
