#include "orvane_computers/Computers.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/Error.h"

struct Computers::Download {};
struct Computers::ComputerLock {};
class Computers::LockGuard {};

namespace {
runtime::Error notReady() {
  return runtime::Error("the computers manager is not ready yet");
}
}  // namespace

Computers::Computers(asio::any_io_executor executor, const std::filesystem::path& root,
                     std::shared_ptr<runtime::ImageStore> store,
                     std::shared_ptr<runtime::ContainerManager> manager, ImageSources imageSources)
    : strand_(asio::make_strand(executor)),
      manager(std::move(manager)),
      store(std::move(store)),
      registryURL(root / "computers.json"),
      logsURL(root / "logs"),
      imageSources(std::move(imageSources)) {}

std::shared_ptr<Computers> Computers::create(asio::any_io_executor executor,
                                             const std::filesystem::path& root,
                                             std::shared_ptr<runtime::ImageStore> store,
                                             std::shared_ptr<runtime::ContainerManager> manager,
                                             ImageSources imageSources) {
  return std::shared_ptr<Computers>(
      new Computers(executor, root, std::move(store), std::move(manager), std::move(imageSources)));
}

asio::awaitable<std::shared_ptr<Computers>> Computers::open(asio::any_io_executor,
                                                            ComputersSettings) {
  throw notReady();
  co_return nullptr;
}

asio::awaitable<std::string> Computers::resolveImage(std::string) {
  throw notReady();
  co_return "";
}
asio::awaitable<std::map<std::string, DownloadProgress>> Computers::downloadImages() {
  throw notReady();
  co_return std::map<std::string, DownloadProgress>{};
}
asio::awaitable<std::map<std::string, DownloadProgress>> Computers::imageStatus() {
  throw notReady();
  co_return std::map<std::string, DownloadProgress>{};
}
asio::awaitable<std::vector<std::string>> Computers::loadImages(std::filesystem::path) {
  throw notReady();
  co_return std::vector<std::string>{};
}
asio::awaitable<ComputerState> Computers::createComputer(Request) {
  throw notReady();
  co_return ComputerState{};
}
asio::awaitable<ComputerState> Computers::startComputer(std::string) {
  throw notReady();
  co_return ComputerState{};
}
asio::awaitable<ComputerState> Computers::stopComputer(std::string) {
  throw notReady();
  co_return ComputerState{};
}
asio::awaitable<ComputerState> Computers::resizeComputer(std::string, std::optional<uint64_t>,
                                                         std::optional<int64_t>) {
  throw notReady();
  co_return ComputerState{};
}
asio::awaitable<void> Computers::removeComputer(std::string, bool) {
  throw notReady();
  co_return;
}
asio::awaitable<ComputerState> Computers::inspectComputer(std::string) {
  throw notReady();
  co_return ComputerState{};
}
asio::awaitable<std::vector<ComputerState>> Computers::listComputers() {
  throw notReady();
  co_return std::vector<ComputerState>{};
}
asio::awaitable<void> Computers::stopAll() {
  co_return;
}
asio::awaitable<ExecTarget> Computers::execTarget(std::string) {
  throw notReady();
  co_return ExecTarget{};
}

std::vector<std::string> Computers::mergeEnvironment(const std::vector<std::vector<std::string>>&) {
  throw notReady();
}
runtime::ProcessUser Computers::parseUser(std::string_view) {
  throw notReady();
}
std::shared_ptr<FileWriter> Computers::openAppending(const std::filesystem::path&) {
  throw notReady();
}
