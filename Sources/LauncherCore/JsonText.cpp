#include "Sources/LauncherCore/JsonText.h"

#include <nlohmann/json.hpp>

namespace launcher {

std::string jsonTextEscapingSolidus(const nlohmann::json& value, int indent) {
  std::string plain = value.dump(indent);
  // A "/" can only occur inside a JSON string (numbers and literals never hold one), and the
  // byte 0x2F never occurs inside a multi-byte UTF-8 sequence, so every one of them is escaped.
  std::string text;
  text.reserve(plain.size() + 8);
  for (char c : plain) {
    if (c == '/')
      text += '\\';
    text += c;
  }
  return text;
}

}  // namespace launcher
