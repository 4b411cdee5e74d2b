#pragma once

#include <string>

namespace launcher {

// The two ways the model trims what the user typed. Plain functions, safe on any thread.

// The text with spaces and tabs removed at both ends; line breaks stay. What the search and
// clipboard filters match.
std::string trimBlanksAndTabs(const std::string& text);

// The text with every kind of white space removed at both ends, line breaks included. What is
// sent as a question.
std::string trimWhitespace(const std::string& text);

}  // namespace launcher
