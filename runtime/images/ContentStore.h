#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/images/Descriptor.h"
#include "runtime/images/Digest.h"

namespace runtime::images {

// The store's own folder: blobs named by their sha256 digest and the table of references.
//
// A blob appears under its digest only after its bytes were checked against it and flushed to
// disk, and a reference is written only after every blob below it is in place, so a crash leaves
// at worst unused blobs and temporary files (removed at the next open). Safe to use from any
// thread and from several processes at once.
class ContentStore {
 public:
  // Creates the folder and its parts when missing.
  explicit ContentStore(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path blobPath(std::string_view digest) const;
  bool hasBlob(std::string_view digest) const;

  // Reads a small blob (a manifest or configuration), checking its digest.
  std::string readBlob(std::string_view digest) const;

  // A blob being written under a temporary name; it takes its place only through commit().
  class BlobWriter {
   public:
    BlobWriter(const ContentStore& store, std::string expectedDigest);
    ~BlobWriter();
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;

    void write(std::string_view bytes);
    int64_t size() const { return size_; }
    // Checks the digest (a mismatch drops the bytes and throws), flushes the bytes to disk and
    // renames them into place. May run on another thread than the writes, once they are done.
    void commit();

   private:
    void discard();
    std::filesystem::path temporary_;
    std::filesystem::path target_;
    std::string expectedDigest_;
    Sha256 digest_;
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t flushStarted_ = 0;
  };

  void putBlob(std::string_view digest, std::string_view bytes) const;

  std::optional<Descriptor> lookup(const std::string& reference) const;
  // Sets every reference of `entries`; each descriptor's blob must already be stored.
  void setReferences(const std::map<std::string, Descriptor>& entries) const;

  std::filesystem::path temporaryPath() const;

 private:
  std::map<std::string, Descriptor> readTable() const;
  void removeAbandonedTemporaries() const;

  std::filesystem::path folder_;
};

// Flushes a folder's entries (a rename within it) to disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace runtime::images
