#include "runtime/images/LayoutImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/images/ImageConfigDocument.h"
#include "runtime/images/Reference.h"

namespace runtime::images {
namespace fs = std::filesystem;
namespace {

constexpr const char* refNameAnnotation = "org.opencontainers.image.ref.name";
constexpr int maxIndexDepth = 4;
constexpr size_t copyChunk = 1 << 20;

// A layout is read as untrusted: its files may be links to devices or to the host's own files,
// and may be larger than their descriptors say. Each file is opened without following a final
// symbolic link (or, for blobs, any link below the layout folder), must be a regular file, and is
// never read past the size it may have.
FileDescriptor openRegularFile(int folder, const char* name, const std::string& what) {
  // Non-blocking, so that a named pipe planted in the layout cannot hold the open.
  FileDescriptor fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP)
      throw Error(what + " is a symbolic link, not a file of the layout");
    if (errno == ENOENT)
      throw Error(what + " is missing");
    throw systemError("open " + what);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) < 0)
    throw systemError("read " + what);
  if (!S_ISREG(info.st_mode))
    throw Error(what + " is not a regular file");
  return fd;
}

// Reads the whole file, failing when it holds more than `limit` bytes.
std::string readBounded(int fd, int64_t limit, const std::string& what) {
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw systemError("read " + what);
    if (got == 0)
      return bytes;
    if (static_cast<int64_t>(bytes.size()) + got > limit)
      throw LimitError(what + " is larger than " + describeBytes(limit));
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

nlohmann::json readJson(const fs::path& folder, const char* name) {
  FileDescriptor fd =
      openRegularFile(AT_FDCWD, (folder / name).c_str(), std::string("\"") + name + "\"");
  std::string text = readBounded(fd.get(), maxDocumentBytes, std::string("\"") + name + "\"");
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded())
    throw Error(std::string("\"") + name + "\" is not valid JSON");
  return json;
}

class LayoutCopy {
 public:
  LayoutCopy(const ContentStore& store, fs::path folder)
      : store_(store), folder_(std::move(folder)) {}

  // Copies the blob and, for an index or manifest, everything it names; children first, so the
  // store never holds a manifest without its blobs.
  void copyTree(const Descriptor& descriptor, int depth) {
    if (done_.count(descriptor.digest))
      return;
    if (isIndexMediaType(descriptor.mediaType) || isManifestMediaType(descriptor.mediaType)) {
      if (depth > maxIndexDepth)
        throw Error("indexes nested too deeply");
      std::string bytes = readDocument(descriptor);
      ManifestDocument document = parseManifest(bytes, descriptor.mediaType);
      for (const Descriptor& child : document.manifests)
        copyTree(child, depth + 1);
      if (document.config)
        copyConfig(*document.config);
      for (const Descriptor& layer : document.layers)
        copyBlob(layer);
      store_.putBlob(descriptor.digest, bytes);
    } else {
      copyBlob(descriptor);
    }
    done_.insert(descriptor.digest);
  }

 private:
  // The blob's file, found below the layout folder without following any link.
  FileDescriptor openLayoutBlob(const Descriptor& descriptor) const {
    std::string what = "blob " + shortDigest(descriptor.digest);
    FileDescriptor root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
      throw systemError("open " + folder_.string());
    FileDescriptor blobs(
        ::openat(root.get(), "blobs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor sha256(
        blobs.get() < 0
            ? -1
            : ::openat(blobs.get(), "sha256", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sha256.get() < 0)
      throw Error(what + " is missing: \"blobs/sha256\" is not a folder of the layout");
    FileDescriptor fd =
        openRegularFile(sha256.get(), std::string(digestHex(descriptor.digest)).c_str(), what);
    struct stat info;
    if (::fstat(fd.get(), &info) == 0 && info.st_size != descriptor.size)
      throw Error(what + " has " + std::to_string(info.st_size) + " bytes, its descriptor says " +
                  std::to_string(descriptor.size));
    return fd;
  }

  // A manifest, index or configuration: read into memory, so bounded as a registry's are.
  std::string readDocument(const Descriptor& descriptor) const {
    std::string what = "blob " + shortDigest(descriptor.digest);
    if (descriptor.size > maxDocumentBytes)
      throw LimitError(what + " is larger than " + describeBytes(maxDocumentBytes));
    FileDescriptor fd = openLayoutBlob(descriptor);
    std::string bytes = readBounded(fd.get(), descriptor.size, what);
    if (sha256Digest(bytes) != descriptor.digest)
      throw Error(what + ": digest mismatch");
    return bytes;
  }

  void copyConfig(const Descriptor& descriptor) {
    if (done_.count(descriptor.digest) || store_.hasBlob(descriptor.digest)) {
      done_.insert(descriptor.digest);
      return;
    }
    std::string bytes = readDocument(descriptor);
    readImageConfig(bytes, "the configuration " + shortDigest(descriptor.digest));
    store_.putBlob(descriptor.digest, bytes);
    done_.insert(descriptor.digest);
  }

  void copyBlob(const Descriptor& descriptor) {
    if (done_.count(descriptor.digest) || store_.hasBlob(descriptor.digest)) {
      done_.insert(descriptor.digest);
      return;
    }
    std::string what = "blob " + shortDigest(descriptor.digest);
    FileDescriptor fd = openLayoutBlob(descriptor);
    ContentStore::BlobWriter writer(store_, descriptor.digest);
    std::string buffer(copyChunk, '\0');
    int64_t left = descriptor.size;
    while (true) {
      // One byte past the declared size shows a file that grew since it was looked at.
      size_t want = static_cast<size_t>(std::min<int64_t>(left + 1, copyChunk));
      ssize_t got = ::read(fd.get(), buffer.data(), want);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        throw systemError("read " + what);
      if (got == 0)
        break;
      if (got > left)
        throw Error(what + " is larger than the " + std::to_string(descriptor.size) +
                    " bytes its descriptor says");
      writer.write(std::string_view(buffer.data(), static_cast<size_t>(got)));
      left -= got;
    }
    if (left != 0)
      throw Error(what + " has fewer bytes than the " + std::to_string(descriptor.size) +
                  " its descriptor says");
    try {
      writer.commit();
    } catch (const Error& error) {
      // The store's own message gives the digest of the bytes found: not for a layout's file.
      bool mismatch = std::string_view(error.what()).starts_with("digest mismatch");
      throw Error(what + ": " + (mismatch ? "digest mismatch" : error.what()));
    }
    done_.insert(descriptor.digest);
  }

  const ContentStore& store_;
  fs::path folder_;
  std::set<std::string> done_;
};

void checkMarker(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error))
    throw Error("no such folder");
  if (!fs::exists(fs::symlink_status(folder / "oci-layout", error)))
    throw Error("not an OCI image layout (no \"oci-layout\" file)");
  nlohmann::json json = readJson(folder, "oci-layout");
  if (!json.is_object() || !json.contains("imageLayoutVersion") ||
      !json["imageLayoutVersion"].is_string())
    throw Error("\"oci-layout\" has no \"imageLayoutVersion\"");
  std::string version = json["imageLayoutVersion"];
  if (version.substr(0, 2) != "1.")
    throw Error("unsupported image layout version \"" + version + "\"");
}

}  // namespace

std::vector<Image> importLayout(const ContentStore& store, const fs::path& folder) {
  try {
    checkMarker(folder);
    nlohmann::json index = readJson(folder, "index.json");
    if (!index.is_object() || !index.contains("manifests") || !index["manifests"].is_array())
      throw Error("\"index.json\" has no \"manifests\" list");

    LayoutCopy copy(store, folder);
    std::vector<Image> images;
    std::map<std::string, Descriptor> names;
    for (const auto& entry : index["manifests"]) {
      Descriptor descriptor = Descriptor::fromJson(entry);
      descriptor.platform.reset();
      copy.copyTree(descriptor, 0);
      auto annotations = entry.find("annotations");
      if (annotations == entry.end() || !annotations->is_object() ||
          !annotations->contains(refNameAnnotation) ||
          !(*annotations)[refNameAnnotation].is_string())
        continue;
      std::string reference =
          Reference::parse((*annotations)[refNameAnnotation].get<std::string>()).text();
      names.insert_or_assign(reference, descriptor);
      images.push_back(Image{reference, descriptor.digest});
    }
    store.setReferences(names);
    return images;
  } catch (const LimitError& error) {
    throw LimitError("load " + folder.string() + ": " + error.what());
  } catch (const Error& error) {
    throw Error("load " + folder.string() + ": " + error.what());
  }
}

}  // namespace runtime::images
