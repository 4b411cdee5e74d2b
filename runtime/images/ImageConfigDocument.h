#pragma once

// An image's configuration document, read as untrusted: it becomes a process's environment and
// arguments, which go to the guest in one frame, so its sizes are bounded before anything is
// built from it. Checked where a configuration enters the store (a pull, a layout import) and
// again where it is read, for images stored before. Pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/images/ImageStore.h"

namespace runtime::images {

// Each entry counts its bytes and one more, as the kernel counts a process's strings.
inline constexpr size_t maxEnvironmentEntries = 4096;
inline constexpr size_t maxEnvironmentBytes = 256u << 10;
inline constexpr size_t maxCommandBytes = 256u << 10;  // Entrypoint and Cmd together

// The process settings of the document (none when it has no "config" section). Throws
// LimitError naming the bound a document goes past, and Error for one that is not a JSON object;
// `what` names the document in both.
std::optional<ImageConfig> readImageConfig(std::string_view bytes, const std::string& what);

}  // namespace runtime::images
