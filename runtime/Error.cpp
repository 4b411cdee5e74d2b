#include "runtime/Error.h"

#include <cstring>

namespace runtime {

Error systemError(std::string_view what, int errnum) {
  return Error(std::string(what) + ": " + std::strerror(errnum));
}

}  // namespace runtime
