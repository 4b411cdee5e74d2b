#pragma once

#include <string>
#include <string_view>

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD, so that text read from
// files written by other programs can always be answered.
std::string validUtf8(std::string_view bytes);
