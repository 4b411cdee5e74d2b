// ext4_bench OUTPUT SIZE_BYTES LAYER...: builds OUTPUT from the layer blobs, lowest first, and
// prints the seconds it took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "runtime/rootfs/Ext4Builder.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT SIZE_BYTES LAYER...\n", argv[0]);
    return 2;
  }
  std::vector<runtime::Layer> layers;
  for (int index = 3; index < argc; ++index) {
    layers.push_back({argv[index], "application/vnd.oci.image.layer.v1.tar+gzip", ""});
  }
  auto start = std::chrono::steady_clock::now();
  try {
    runtime::buildExt4(argv[1], std::strtoull(argv[2], nullptr, 10), layers);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", elapsed.count());
  return 0;
}
