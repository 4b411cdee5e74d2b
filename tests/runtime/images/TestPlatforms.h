#pragma once

// The two platforms that the image tests' multi-platform images are built for. Constants only:
// safe from any thread.

#include "runtime/images/ImageStore.h"

namespace testsupport {

inline const runtime::Platform amd64{"linux", "amd64", ""};
inline const runtime::Platform arm64{"linux", "arm64", ""};

}  // namespace testsupport
