/*
 * Builds container images on disk for tests: layers are packed into tar archives in memory with
 * libarchive, hashed, and stored as files named by their digest. Data flows upward: addLayer()
 * gives the descriptors that go into an ImageSpec, addImage() turns that into a configuration and
 * a manifest, addIndex() can join several manifests, and name() queues a descriptor for
 * index.json. Each level records the digests and sizes of the one below, so children must be added
 * first. Blob files are written at once, but index.json and oci-layout only by write(), so it has
 * to follow the name() calls.
 */
#include "tests/support/ImageLayoutBuilder.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "runtime/images/Digest.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive's warnings and errors are both negative and ARCHIVE_OK is 0, so a mere warning, such
// as a name it could not convert, ends the build too.
void check(archive* handle, int status, const char* what) {
  if (status < ARCHIVE_OK)
    throw std::runtime_error(std::string("make tar: ") + what + ": " +
                             archive_error_string(handle));
}

// The sink libarchive writes to; `data` is makeTar()'s output string. The returned count tells
// libarchive how much was taken, so returning the full length means nothing is offered again.
la_ssize_t appendToString(archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// Replaces a file that is already there. The folder must exist, since a stream does not create
// one.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream)
    throw std::runtime_error("write " + path.string() + " failed");
}

}  // namespace

TarEntry TarEntry::file(std::string path, std::string content, unsigned mode) {
  TarEntry entry;
  entry.path = std::move(path);
  entry.content = std::move(content);
  entry.mode = mode;
  return entry;
}

TarEntry TarEntry::directory(std::string path, unsigned mode) {
  TarEntry entry;
  entry.path = std::move(path);
  entry.type = Type::directory;
  entry.mode = mode;
  return entry;
}

TarEntry TarEntry::symlink(std::string path, std::string target) {
  TarEntry entry;
  entry.path = std::move(path);
  entry.type = Type::symlink;
  entry.mode = 0777;
  entry.target = std::move(target);
  return entry;
}

std::string makeTar(const std::vector<TarEntry>& entries, LayerCompression compression) {
  // Declared before the handle so that it is destroyed after it: freeing a handle that is still
  // open, as when an exception leaves this function, may yet write into this string.
  std::string output;
  std::unique_ptr<archive, ArchiveDeleter> handle(archive_write_new());
  // Restricted pax writes plain ustar headers and adds extended ones just for entries that need
  // them, such as very long paths. Format and filters must be set before the archive is opened.
  check(handle.get(), archive_write_set_format_pax_restricted(handle.get()), "format");
  if (compression == LayerCompression::gzip) {
    check(handle.get(), archive_write_add_filter_gzip(handle.get()), "gzip");
    // Tests want speed, not small layers.
    check(handle.get(),
          archive_write_set_filter_option(handle.get(), "gzip", "compression-level", "1"),
          "gzip level");
  }
  // With 1 the last block keeps its real length instead of being padded to the full block size.
  check(handle.get(), archive_write_set_bytes_in_last_block(handle.get(), 1), "block size");
  check(handle.get(), archive_write_open(handle.get(), &output, nullptr, appendToString, nullptr),
        "open");
  for (const TarEntry& item : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    archive_entry_set_uid(entry.get(), item.uid);
    archive_entry_set_gid(entry.get(), item.gid);
    // A fixed time keeps the tar bytes, and so the digests taken of them, from changing with the
    // clock.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (item.type) {
      case TarEntry::Type::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size stands in the header, ahead of the data, so it must be known before
        // archive_write_header(), and exactly that many bytes must follow.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Type::directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Type::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.target.c_str());
        break;
      // A hard link is a regular file entry that names its target and carries no data; `content`
      // is ignored for it. Readers look for the target among what is already unpacked, so list the
      // target's entry first.
      case TarEntry::Type::hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.target.c_str());
        break;
    }
    check(handle.get(), archive_write_header(handle.get(), entry.get()), "header");
    // An empty file is complete with its header. For the other types no data is written, even if
    // `content` is set.
    if (item.type == TarEntry::Type::file && !item.content.empty()) {
      la_ssize_t written =
          archive_write_data(handle.get(), item.content.data(), item.content.size());
      if (written < 0 || static_cast<size_t>(written) != item.content.size())
        throw std::runtime_error("make tar: data: " +
                                 std::string(archive_error_string(handle.get())));
    }
  }
  // Closing writes the end-of-archive marker and flushes the compressor, so it must come before
  // `output` is returned. Doing it here rather than leaving it to the deleter also lets a failure
  // be reported.
  check(handle.get(), archive_write_close(handle.get()), "close");
  return output;
}

// `diffId` is left out on purpose of the format: it belongs in the image configuration, where
// addImage() puts it, and not in a descriptor.
nlohmann::json BlobDescriptor::toJson() const {
  nlohmann::json json = {{"mediaType", mediaType}, {"digest", digest}, {"size", size}};
  if (!platform.is_null())
    json["platform"] = platform;
  return json;
}

ImageLayoutBuilder::ImageLayoutBuilder(fs::path folder, MediaTypes types)
    : folder_(std::move(folder)), types_(types) {
  fs::create_directories(folder_ / "blobs" / "sha256");
}

// Cuts off "sha256:", which is 7 characters: "sha256:ab12…" becomes blobs/sha256/ab12…. A digest
// shorter than that makes substr() throw std::out_of_range.
fs::path ImageLayoutBuilder::blobPath(const std::string& digest) const {
  return folder_ / "blobs" / "sha256" / digest.substr(7);
}

// Adding the same bytes twice rewrites the same file with the same content. The media type is kept
// in the descriptor only, so one file can be described under two types.
BlobDescriptor ImageLayoutBuilder::addBlob(const std::string& mediaType, const std::string& bytes) {
  BlobDescriptor descriptor;
  descriptor.mediaType = mediaType;
  descriptor.digest = runtime::images::sha256Digest(bytes);
  descriptor.size = static_cast<int64_t>(bytes.size());
  writeFile(blobPath(descriptor.digest), bytes);
  return descriptor;
}

BlobDescriptor ImageLayoutBuilder::addLayer(const std::vector<TarEntry>& entries,
                                            LayerCompression compression) {
  // The plain tar is needed even for a gzip layer, because `diffId` is the digest of the
  // uncompressed archive. Gzip packs the same entries a second time, which relies on makeTar()
  // giving equal tar bytes for equal entries. Without compression, `digest` and `diffId` are the
  // same.
  std::string plain = makeTar(entries, LayerCompression::none);
  bool gzip = compression == LayerCompression::gzip;
  std::string mediaType;
  if (types_ == MediaTypes::docker)
    mediaType = gzip ? "application/vnd.docker.image.rootfs.diff.tar.gzip"
                     : "application/vnd.docker.image.rootfs.diff.tar";
  else
    mediaType = gzip ? "application/vnd.oci.image.layer.v1.tar+gzip"
                     : "application/vnd.oci.image.layer.v1.tar";
  BlobDescriptor descriptor = addBlob(mediaType, gzip ? makeTar(entries, compression) : plain);
  descriptor.diffId = runtime::images::sha256Digest(plain);
  return descriptor;
}

BlobDescriptor ImageLayoutBuilder::addImage(const ImageSpec& spec) {
  bool docker = types_ == MediaTypes::docker;
  nlohmann::json diffIds = nlohmann::json::array();
  nlohmann::json layers = nlohmann::json::array();
  // Both arrays are filled in one pass so that the n-th diff_id belongs to the n-th layer; readers
  // pair them by position.
  for (const auto& layer : spec.layers) {
    diffIds.push_back(layer.diffId);
    layers.push_back(layer.toJson());
  }
  nlohmann::json config = {{"created", "2024-01-01T00:00:00Z"},
                           {"architecture", spec.architecture},
                           {"os", spec.os},
                           {"rootfs", {{"type", "layers"}, {"diff_ids", diffIds}}}};
  if (!spec.variant.empty())
    config["variant"] = spec.variant;
  if (!spec.config.is_null())
    config["config"] = spec.config;
  // The configuration is stored first because the manifest holds its digest and size.
  BlobDescriptor configBlob = addBlob(docker ? "application/vnd.docker.container.image.v1+json"
                                             : "application/vnd.oci.image.config.v1+json",
                                      config.dump());
  std::string manifestType = docker ? "application/vnd.docker.distribution.manifest.v2+json"
                                    : "application/vnd.oci.image.manifest.v1+json";
  nlohmann::json manifest = {{"schemaVersion", 2},
                             {"mediaType", manifestType},
                             {"config", configBlob.toJson()},
                             {"layers", layers}};
  BlobDescriptor descriptor = addBlob(manifestType, manifest.dump());
  // Set after the manifest was hashed and stored, so it does not affect those bytes. It travels in
  // the descriptor until addIndex() writes it into a list.
  descriptor.platform = {{"os", spec.os}, {"architecture", spec.architecture}};
  if (!spec.variant.empty())
    descriptor.platform["variant"] = spec.variant;
  return descriptor;
}

BlobDescriptor ImageLayoutBuilder::addIndex(const std::vector<BlobDescriptor>& manifests) {
  std::string indexType = types_ == MediaTypes::docker
                              ? "application/vnd.docker.distribution.manifest.list.v2+json"
                              : "application/vnd.oci.image.index.v1+json";
  // An explicit array makes an empty list come out as [] and not as null.
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& manifest : manifests)
    entries.push_back(manifest.toJson());
  nlohmann::json index = {{"schemaVersion", 2}, {"mediaType", indexType}, {"manifests", entries}};
  return addBlob(indexType, index.dump());
}

// The platform is cleared on a copy, so the caller's descriptor can still go to addIndex(). Names
// are not checked for duplicates: naming two images alike lists both.
void ImageLayoutBuilder::name(const std::string& refName, const BlobDescriptor& descriptor) {
  BlobDescriptor entry = descriptor;
  entry.platform = nullptr;
  nlohmann::json json = entry.toJson();
  if (!refName.empty())
    json["annotations"] = {{"org.opencontainers.image.ref.name", refName}};
  index_.push_back(json);
}

// The top index has the OCI media type even when the builder uses Docker types for the blobs.
// Calling this again replaces both files with the current list.
void ImageLayoutBuilder::write() const {
  nlohmann::json index = {{"schemaVersion", 2},
                          {"mediaType", "application/vnd.oci.image.index.v1+json"},
                          {"manifests", index_}};
  writeFile(folder_ / "index.json", index.dump());
  writeFile(folder_ / "oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
}

}  // namespace testsupport
