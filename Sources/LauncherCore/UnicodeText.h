#pragma once

#include <string>
#include <string_view>

// Small Unicode helpers shared by the launcher core; not part of its public interface.
namespace launcher::unicode {

// True when the two UTF-8 texts are canonically equivalent (equal after NFC normalisation), the
// way users see text as equal: "é" precomposed equals "e" followed by a combining acute accent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The bytes decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD, re-encoded.
std::string repairedUtf8(std::string_view bytes);

}  // namespace launcher::unicode
