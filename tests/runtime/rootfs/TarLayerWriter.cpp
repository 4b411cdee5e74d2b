#include "TarLayerWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace rootfs_test {
namespace {

using Entry = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

Entry newEntry(const std::string& path, unsigned type, const TarLayerWriter::Options& options) {
  Entry entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), path.c_str());
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), options.mode);
  archive_entry_set_uid(entry.get(), options.uid);
  archive_entry_set_gid(entry.get(), options.gid);
  archive_entry_set_mtime(entry.get(), options.mtime, 0);
  for (const auto& [name, value] : options.xattrs) {
    archive_entry_xattr_add_entry(entry.get(), name.c_str(), value.data(), value.size());
  }
  return entry;
}

}  // namespace

TarLayerWriter::TarLayerWriter(const std::filesystem::path& blob, Compression compression) {
  archive_ = archive_write_new();
  archive_write_set_format_pax_restricted(archive_);
  if (compression == Compression::gzip)
    archive_write_add_filter_gzip(archive_);
  if (compression == Compression::zstd)
    archive_write_add_filter_zstd(archive_);
  if (archive_write_open_filename(archive_, blob.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(archive_));
  }
}

TarLayerWriter::~TarLayerWriter() {
  close();
}

void TarLayerWriter::close() {
  if (!archive_)
    return;
  archive_write_close(archive_);
  archive_write_free(archive_);
  archive_ = nullptr;
}

void TarLayerWriter::file(const std::string& path, const std::string& content,
                          const Options& options) {
  Entry entry = newEntry(path, AE_IFREG, options);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
  if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(archive_));
  }
  archive_write_data(archive_, content.data(), content.size());
}

void TarLayerWriter::folder(const std::string& path, const Options& options) {
  Entry entry = newEntry(path, AE_IFDIR, options);
  archive_write_header(archive_, entry.get());
}

void TarLayerWriter::symlink(const std::string& path, const std::string& target,
                             const Options& options) {
  Options link = options;
  link.mode = 0777;
  Entry entry = newEntry(path, AE_IFLNK, link);
  archive_entry_set_symlink(entry.get(), target.c_str());
  archive_write_header(archive_, entry.get());
}

void TarLayerWriter::hardlink(const std::string& path, const std::string& target) {
  Entry entry = newEntry(path, AE_IFREG, {});
  archive_entry_set_hardlink(entry.get(), target.c_str());
  archive_entry_set_size(entry.get(), 0);
  archive_write_header(archive_, entry.get());
}

void TarLayerWriter::special(const std::string& path, char type, uint32_t major, uint32_t minor,
                             const Options& options) {
  unsigned fileType = type == 'c' ? AE_IFCHR : type == 'b' ? AE_IFBLK : AE_IFIFO;
  Entry entry = newEntry(path, fileType, options);
  archive_entry_set_rdevmajor(entry.get(), major);
  archive_entry_set_rdevminor(entry.get(), minor);
  archive_write_header(archive_, entry.get());
}

void TarLayerWriter::sparseFile(const std::string& path, uint64_t size,
                                const std::vector<std::pair<uint64_t, std::string>>& chunks) {
  Entry entry = newEntry(path, AE_IFREG, {});
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  for (const auto& [offset, bytes] : chunks) {
    archive_entry_sparse_add_entry(entry.get(), static_cast<la_int64_t>(offset),
                                   static_cast<la_int64_t>(bytes.size()));
  }
  if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(archive_));
  }
  // The writer takes the whole logical content and leaves the holes out itself.
  static const std::string zeros(1 << 20, '\0');
  uint64_t position = 0;
  auto feedZeros = [&](uint64_t until) {
    while (position < until) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(zeros.size(), until - position));
      archive_write_data(archive_, zeros.data(), length);
      position += length;
    }
  };
  for (const auto& [offset, bytes] : chunks) {
    feedZeros(offset);
    archive_write_data(archive_, bytes.data(), bytes.size());
    position += bytes.size();
  }
  feedZeros(size);
}

}  // namespace rootfs_test
