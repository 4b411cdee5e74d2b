#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "runtime/images/ImageStore.h"

namespace runtime {

// Writes a sparse ext4 file of `sizeBytes` at `output` holding the layers applied in order
// (whiteouts and opaque folders honoured). The file appears at `output` only when complete.
// Blocking; throws runtime::Error.
void buildExt4(const std::filesystem::path& output, uint64_t sizeBytes,
               const std::vector<Layer>& layers);

}  // namespace runtime
