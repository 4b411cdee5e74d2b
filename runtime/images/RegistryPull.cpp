#include "runtime/images/RegistryPull.h"

#include "runtime/Error.h"

namespace runtime::images {

Image pullImage(const ContentStore&, const Reference& reference, const ProgressHandler&, int) {
  throw Error("pull " + reference.text() + ": pulling from registries is not available yet");
}

}  // namespace runtime::images
