// Pulls one image of several large layers from a private registry on 127.0.0.1 into an empty
// store, and copies the same image with `skopeo copy docker://… oci:…`, alternating, for a few
// rounds. Prints every time and the best of each.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/images/ImageStore.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/LocalRegistry.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

std::string randomBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, 8);
  }
  return bytes;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds (user and system) used so far by this process, or by its children that ended.
double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3;
  // Layer sizes in MiB: a few large layers and some small ones, as real images have.
  std::vector<size_t> layerMiB = {90, 70, 60, 40, 30, 10, 4, 1};

  LocalRegistry registry;
  TemporaryFolder work{"orvane-pull-bench"};
  ImageLayoutBuilder layout(work / "layout");
  ImageSpec spec;
  int64_t totalBytes = 0;
  for (size_t i = 0; i < layerMiB.size(); ++i) {
    // Incompressible content, so that the compressed layers keep their size.
    spec.layers.push_back(layout.addLayer(
        {TarEntry::file("data/layer" + std::to_string(i), randomBytes(layerMiB[i] << 20, i + 1))}));
    totalBytes += spec.layers.back().size;
  }
  spec.config = {{"Cmd", {"/bin/sh"}}};
  layout.name("big", layout.addImage(spec));
  layout.write();
  registry.push(layout.folder(), "big", "bench/big:1");
  std::string reference = registry.host() + "/bench/big:1";
  std::printf("image %s: %zu layers, %.1f MiB\n", reference.c_str(), layerMiB.size(),
              static_cast<double>(totalBytes) / (1 << 20));

  fs::path policy = work / "policy.json";
  std::FILE* file = std::fopen(policy.c_str(), "w");
  std::fputs(R"({"default":[{"type":"insecureAcceptAnything"}]})", file);
  std::fclose(file);

  std::vector<double> ours, theirs;
  for (int round = 1; round <= rounds; ++round) {
    fs::path store = work / ("store" + std::to_string(round));
    auto start = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds(RUSAGE_SELF);
    int64_t received = 0;
    int batches = 0;
    runtime::openImageStore(store)->pull(
        reference, [&](const std::vector<runtime::ProgressEvent>& batch) {
          ++batches;
          for (const auto& event : batch)
            if (event.kind == runtime::ProgressEvent::Kind::bytesAdded)
              received += event.amount;
        });
    ours.push_back(secondsSince(start));
    double ourCpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    fs::remove_all(store);

    fs::path copy = work / ("skopeo" + std::to_string(round));
    start = std::chrono::steady_clock::now();
    cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    int status =
        runProgram({"skopeo", "--policy", policy.string(), "copy", "--quiet", "--src-cert-dir",
                    testCertificates().caCertificate.parent_path().string(),
                    "docker://" + reference, "oci:" + copy.string() + ":big"},
                   work / "skopeo.log");
    theirs.push_back(secondsSince(start));
    double theirCpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    fs::remove_all(copy);
    if (status != 0) {
      std::fprintf(stderr, "skopeo copy failed; see its log\n");
      return 1;
    }
    std::printf(
        "round %d: pull %.3f s (CPU %.3f s; %.1f MiB reported in %d batches), skopeo copy %.3f s "
        "(CPU %.3f s)\n",
        round, ours.back(), ourCpu, static_cast<double>(received) / (1 << 20), batches,
        theirs.back(), theirCpu);
  }
  double best = *std::min_element(ours.begin(), ours.end());
  double reference_ = *std::min_element(theirs.begin(), theirs.end());
  std::printf("result: %.3f s\n", best);
  std::printf("reference %.3f s, ratio %.3f\n", reference_, best / reference_);
  return 0;
}
