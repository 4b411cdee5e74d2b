#include "runtime/images/ContentStore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"

namespace runtime::images {
namespace fs = std::filesystem;
namespace {

constexpr const char* tableName = "references.json";
constexpr int64_t writeBackChunk = 4 << 20;

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throw systemError("write " + path.string());
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

std::string readWhole(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
    throw systemError("open " + path.string());
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  if (stream.bad())
    throw systemError("read " + path.string());
  return std::move(bytes).str();
}

// Writes `bytes` to `target` so that a crash leaves either the old file or the whole new one.
void replaceFile(const fs::path& temporary, const fs::path& target, std::string_view bytes) {
  {
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
      throw systemError("create " + temporary.string());
    try {
      writeAll(fd.get(), bytes, temporary);
      if (::fsync(fd.get()) != 0)
        throw systemError("flush " + temporary.string());
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw systemError("rename " + temporary.string() + " to " + target.string(), error);
  }
  syncFolder(target.parent_path());
}

}  // namespace

void syncFolder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0)
    throw systemError("flush folder " + folder.string());
}

ContentStore::ContentStore(fs::path folder) : folder_(std::move(folder)) {
  for (const fs::path& part :
       {folder_, folder_ / "blobs", folder_ / "blobs" / "sha256", folder_ / "tmp"}) {
    try {
      createPrivateFolder(part);
    } catch (const Error& error) {
      throw Error("create image store folder " + part.string() + ": " + error.what());
    }
  }
  removeAbandonedTemporaries();
}

// Temporary names carry the writer's process id, so leftovers of a process that died can be told
// from files that a live process (maybe another one using the same store) is still writing.
fs::path ContentStore::temporaryPath() const {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return folder_ / "tmp" /
         (std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
          std::to_string(random() & 0xffffffff));
}

void ContentStore::removeAbandonedTemporaries() const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_ / "tmp", error)) {
    std::string name = entry.path().filename().string();
    pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
      fs::remove(entry.path(), error);
  }
}

fs::path ContentStore::blobPath(std::string_view digest) const {
  if (!isSha256Digest(digest))
    throw Error("invalid digest \"" + std::string(digest) + "\"");
  return folder_ / "blobs" / "sha256" / std::string(digestHex(digest));
}

bool ContentStore::hasBlob(std::string_view digest) const {
  std::error_code error;
  return fs::is_regular_file(blobPath(digest), error);
}

std::string ContentStore::readBlob(std::string_view digest) const {
  fs::path path = blobPath(digest);
  if (!fs::exists(path))
    throw Error("blob " + shortDigest(digest) + " is missing from the image store");
  std::string bytes = readWhole(path);
  if (sha256Digest(bytes) != digest)
    throw Error("blob " + shortDigest(digest) + " in the image store is damaged (" + path.string() +
                ")");
  return bytes;
}

ContentStore::BlobWriter::BlobWriter(const ContentStore& store, std::string expectedDigest)
    : temporary_(store.temporaryPath()),
      target_(store.blobPath(expectedDigest)),
      expectedDigest_(std::move(expectedDigest)) {
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0)
    throw systemError("create " + temporary_.string());
}

ContentStore::BlobWriter::~BlobWriter() {
  discard();
}

void ContentStore::BlobWriter::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
  }
}

void ContentStore::BlobWriter::write(std::string_view bytes) {
  digest_.update(bytes);
  writeAll(fd_, bytes, temporary_);
  size_ += static_cast<int64_t>(bytes.size());
  // Start writing back what has come so far, so that the flush before the rename finds little
  // left to do instead of waiting for the whole blob.
  if (size_ - flushStarted_ >= writeBackChunk) {
    ::sync_file_range(fd_, flushStarted_, size_ - flushStarted_, SYNC_FILE_RANGE_WRITE);
    flushStarted_ = size_;
  }
}

void ContentStore::BlobWriter::commit() {
  std::string actual = digest_.finish();
  if (actual != expectedDigest_) {
    discard();
    throw Error("digest mismatch: expected " + expectedDigest_ + ", got " + actual);
  }
  if (::fsync(fd_) != 0) {
    int error = errno;
    discard();
    throw systemError("flush " + temporary_.string(), error);
  }
  ::close(fd_);
  fd_ = -1;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary_.c_str());
    throw systemError("store blob " + target_.string(), error);
  }
  syncFolder(target_.parent_path());
}

void ContentStore::putBlob(std::string_view digest, std::string_view bytes) const {
  if (hasBlob(digest))
    return;
  BlobWriter writer(*this, std::string(digest));
  writer.write(bytes);
  writer.commit();
}

std::map<std::string, Descriptor> ContentStore::readTable() const {
  std::map<std::string, Descriptor> table;
  fs::path path = folder_ / tableName;
  if (!fs::exists(path))
    return table;
  nlohmann::json json = nlohmann::json::parse(readWhole(path), nullptr, false);
  if (!json.is_object() || !json.contains("references") || !json["references"].is_object())
    throw Error("image store's reference table " + path.string() + " is damaged");
  for (const auto& [reference, descriptor] : json["references"].items()) {
    try {
      table.emplace(reference, Descriptor::fromJson(descriptor));
    } catch (const Error& error) {
      throw Error("image store's reference table " + path.string() + ": " + reference + ": " +
                  error.what());
    }
  }
  return table;
}

std::optional<Descriptor> ContentStore::lookup(const std::string& reference) const {
  auto table = readTable();
  auto found = table.find(reference);
  if (found == table.end())
    return std::nullopt;
  return found->second;
}

void ContentStore::setReferences(const std::map<std::string, Descriptor>& entries) const {
  for (const auto& [reference, descriptor] : entries)
    if (!hasBlob(descriptor.digest))
      throw Error("cannot name " + reference + ": blob " + shortDigest(descriptor.digest) +
                  " is not in the image store");
  // Read, change and replace under an exclusive lock so that writers in other threads or
  // processes do not lose each other's references.
  fs::path lockPath = folder_ / "lock";
  FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0)
    throw systemError("open " + lockPath.string());
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR)
      throw systemError("lock " + lockPath.string());
  auto table = readTable();
  for (const auto& [reference, descriptor] : entries)
    table.insert_or_assign(reference, descriptor);
  nlohmann::json references = nlohmann::json::object();
  for (const auto& [reference, descriptor] : table)
    references[reference] = descriptor.toJson();
  nlohmann::json json = {{"references", references}};
  replaceFile(temporaryPath(), folder_ / tableName, json.dump(2) + "\n");
}

}  // namespace runtime::images
