#pragma once

namespace launcher {

// Which screen the launcher panel shows.
enum class Screen { search, clipboard, ask };

}  // namespace launcher
