#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Turns a bot's Markdown reply into plain text a speech voice can read, capped so that a long
// reply is not read for minutes. Stateless and safe on any thread.
namespace SpokenText {

// The most user-perceived characters spoken before the cut.
inline constexpr size_t longest = 700;

// Links read as their text, bare web addresses as "a link", Markdown marks (* _ # ` > |) are
// dropped, whitespace runs become one blank; past `longest` characters the text is cut after its
// last full sentence and " There's more in the launcher." is appended.
std::string from(std::string_view reply);

}  // namespace SpokenText

}  // namespace launcher
