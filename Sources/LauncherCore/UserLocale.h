#pragma once

#include <string>

// The user's locale as an ICU locale identifier, from the POSIX environment; not part of the
// library's public interface.
namespace launcher {

enum class LocaleCategory { numbers, times };

// LC_ALL, then LC_NUMERIC or LC_TIME, then LANG, the way POSIX programs choose; the C and POSIX
// locales (and an empty environment) give "en_US_POSIX". "de_DE.UTF-8@euro" gives "de_DE".
std::string userLocaleId(LocaleCategory category);

}  // namespace launcher
