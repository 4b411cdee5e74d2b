// The manager as the program builds it, on the real container runtime.

#include "orvane_computers/Computers.h"
#include "runtime/Error.h"

asio::awaitable<std::shared_ptr<Computers>> Computers::open(asio::any_io_executor,
                                                            ComputersSettings) {
  throw runtime::Error("the container runtime is not part of this build yet");
  co_return nullptr;
}
