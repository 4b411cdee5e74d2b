#pragma once

// Unicode helpers for texts that users type or that other programs wrote. Stateless and safe on
// any thread.

#include <string>
#include <string_view>

namespace text {

// True when every byte is below 0x80.
bool isAscii(std::string_view text);

// The UTF-8 text in Unicode normalisation form C; ill-formed sequences become U+FFFD on the way.
// ASCII text comes back as it is.
std::string canonicalForm(std::string_view text);

// True when the two UTF-8 texts are canonically equivalent (equal after NFC normalisation), the
// way users see text as equal: "é" precomposed equals "e" followed by a combining acute accent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The bytes decoded as UTF-8 with every ill-formed sequence (each maximal ill-formed subpart, as
// the Unicode standard recommends) replaced by U+FFFD, re-encoded; so that text read from files
// written by other programs can always be answered.
std::string repairedUtf8(std::string_view bytes);

}  // namespace text
