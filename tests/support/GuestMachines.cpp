#include "tests/support/GuestMachines.h"

#include "tests/support/BuildPaths.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace runtime::testing {

namespace fs = std::filesystem;

fs::path guestFolder() {
  return fs::path(testsupport::binaryDirectory()) / "guest";
}

fs::path guestKernel() {
  if (const char* file = std::getenv("ORVANE_GUEST_KERNEL")) {
    return file;
  }
  return guestFolder() / "bzImage";
}

fs::path quickestGuestKernel() {
  fs::path uncompressed = guestFolder() / "vmlinux";
  return fs::exists(uncompressed) ? uncompressed : guestFolder() / "bzImage";
}

std::string missingGuestPieces() {
  if (!fs::is_regular_file(guestKernel())) {
    return "no guest kernel at " + guestKernel().string() + " (scripts/setup builds it)";
  }
  if (!fs::exists("/bin/busybox")) {
    return "no /bin/busybox (package busybox-static)";
  }
  return "";
}

void CollectingSink::write(std::string_view bytes) {
  std::lock_guard guard(mutex_);
  text_.append(bytes);
}

void CollectingSink::close() {
  std::lock_guard guard(mutex_);
  ++closes_;
}

std::string CollectingSink::text() const {
  std::lock_guard guard(mutex_);
  return text_;
}

int CollectingSink::closes() const {
  std::lock_guard guard(mutex_);
  return closes_;
}

void TextInput::read(size_t limit, std::function<void(std::string)> onData,
                     std::function<void()> onEnd) {
  if (offset_ == text_.size())
    return onEnd();
  std::string piece = text_.substr(offset_, limit);
  offset_ += piece.size();
  onData(std::move(piece));
}

namespace {

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> busyboxApplets() {
  std::vector<std::string> applets;
  FILE* pipe = ::popen("/bin/busybox --list", "r");
  if (pipe == nullptr) {
    throw std::runtime_error("run busybox --list");
  }
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
      name.pop_back();
    }
    if (!name.empty() && name != "busybox") {
      applets.push_back(name);
    }
  }
  ::pclose(pipe);
  return applets;
}

}  // namespace

std::vector<testsupport::TarEntry> busyboxEntries() {
  using testsupport::TarEntry;
  std::vector<TarEntry> entries = {
      TarEntry::directory("bin"),
      TarEntry::file("bin/busybox", readFile("/bin/busybox"), 0755),
      TarEntry::directory("etc"),
      TarEntry::directory("root", 0700),
      TarEntry::directory("tmp", 01777),
      TarEntry::directory("proc"),
      TarEntry::directory("sys"),
      TarEntry::directory("dev"),
  };
  for (const std::string& applet : busyboxApplets()) {
    entries.push_back(TarEntry::symlink("bin/" + applet, "busybox"));
  }
  return entries;
}

fs::path writeBusyboxLayout(const fs::path& folder, const std::string& name,
                            const std::vector<testsupport::TarEntry>& entries) {
  testsupport::ImageLayoutBuilder layout(folder);
  testsupport::ImageSpec spec;
  spec.layers.push_back(layout.addLayer(entries));
  spec.config = {{"Env", {"PATH=/bin"}}, {"Cmd", {"sh"}}};
  layout.name(name, layout.addImage(spec));
  layout.write();
  return folder;
}

ExecResult execIn(Container& container, std::vector<std::string> argv,
                  const std::function<void(ProcessConfig&)>& adjust) {
  static std::atomic<int> counter{0};
  auto out = std::make_shared<CollectingSink>();
  auto err = std::make_shared<CollectingSink>();
  auto process =
      container.createProcess("exec-" + std::to_string(counter++), [&](ProcessConfig& config) {
        config.arguments = argv;
        config.environment = {"PATH=/bin"};
        config.standardOutput = out;
        config.standardError = err;
        if (adjust) {
          adjust(config);
        }
      });
  process->start();
  ExecResult result;
  result.exitCode = process->wait();
  process->remove();
  result.out = out->text();
  result.err = err->text();
  return result;
}

}  // namespace runtime::testing
