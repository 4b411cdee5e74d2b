// Pulls one image of several large layers from a private registry on 127.0.0.1 into an empty
// store, and copies the same image with `skopeo copy docker://… oci:…`, alternating, for a few
// rounds (ROUNDS, default 6), the first of each round swapping. Prints every time, and each round
// as "figure: <pull s> <skopeo s>" for the run script's verdict.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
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
  int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 6;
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

  // One pull into an empty store: its time, its CPU time, what it reported and in how many batches.
  auto pull = [&](int round) {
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
    const double seconds = secondsSince(start);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    fs::remove_all(store);
    char text[160];
    std::snprintf(text, sizeof text, "pull %.3f s (CPU %.3f s; %.1f MiB reported in %d batches)",
                  seconds, cpu, static_cast<double>(received) / (1 << 20), batches);
    return std::make_pair(seconds, std::string(text));
  };
  auto skopeo = [&](int round) {
    fs::path copy = work / ("skopeo" + std::to_string(round));
    auto start = std::chrono::steady_clock::now();
    double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    int status =
        runProgram({"skopeo", "--policy", policy.string(), "copy", "--quiet", "--src-cert-dir",
                    testCertificates().caCertificate.parent_path().string(),
                    "docker://" + reference, "oci:" + copy.string() + ":big"},
                   work / "skopeo.log");
    const double seconds = secondsSince(start);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    fs::remove_all(copy);
    if (status != 0)
      throw std::runtime_error("skopeo copy failed; see its log");
    char text[80];
    std::snprintf(text, sizeof text, "skopeo copy %.3f s (CPU %.3f s)", seconds, cpu);
    return std::make_pair(seconds, std::string(text));
  };
  // The two alternate, the first of each round swapping, so that load drift weighs on both.
  for (int round = 1; round <= rounds; ++round) {
    std::pair<double, std::string> ours, theirs;
    if (round % 2) {
      ours = pull(round);
      theirs = skopeo(round);
    } else {
      theirs = skopeo(round);
      ours = pull(round);
    }
    std::printf("round %d: %s, %s\n", round, ours.second.c_str(), theirs.second.c_str());
    std::printf("figure: %.3f %.3f\n", ours.first, theirs.first);
    std::fflush(stdout);
  }
  return 0;
}
