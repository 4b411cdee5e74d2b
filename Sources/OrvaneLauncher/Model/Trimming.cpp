/*
 * Both functions return a trimmed copy, empty when the text holds nothing else.
 */
#include "Sources/OrvaneLauncher/Model/Trimming.h"

#include <QString>

namespace launcher {

std::string trimBlanksAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string trimWhitespace(const std::string& text) {
  // QString's notion of white space is Unicode's, so no-break spaces go too.
  return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace launcher
