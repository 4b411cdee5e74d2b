/*
 * Turns a layer blob into a sequence of file entries and their content. The constructor opens the
 * blob and sets a decompressor to work on it, while the tar parser is set up by the first call of
 * next(). From then on libarchive pulls decompressed chunks through readDecompressed() whenever
 * next() or nextBlock() needs more bytes. A failure inside that callback travels through
 * libarchive's error state and comes out of next() or nextBlock() as an exception.
 */
#include "runtime/rootfs/LayerReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "runtime/Error.h"

namespace runtime::rootfs {
namespace {

std::string entryPath(struct archive_entry* entry) {
  // Names that do not convert to the current locale are still available as UTF-8.
  if (const char* path = archive_entry_pathname(entry))
    return path;
  if (const char* path = archive_entry_pathname_utf8(entry))
    return path;
  throw Error("an entry has a name that cannot be read");
}

// A link's target, or nullptr for none. The UTF-8 form is asked for only when the native one is
// missing: making it opens a character set conversion each time (a twentieth of the unpacking
// thread's time when asked for every entry).
const char* linkPath(struct archive_entry* entry, const char* (*native)(struct archive_entry*),
                     const char* (*utf8)(struct archive_entry*)) {
  const char* path = native(entry);
  return path ? path : utf8(entry);
}

// The archive holds ids as signed 64-bit numbers, the inode as unsigned 32-bit ones. A plain cast
// would turn 4294967296 into 0, which is root, so that value and -1 throw, while 4294967295 still
// passes.
uint32_t checkedId(la_int64_t id, const char* what) {
  if (id < 0 || id > std::numeric_limits<uint32_t>::max()) {
    throw Error(std::string(what) + " " + std::to_string(id) + " is out of range");
  }
  return static_cast<uint32_t>(id);
}

Timestamp timestamp(time_t seconds, long nanoseconds) {
  return {static_cast<int64_t>(seconds), static_cast<uint32_t>(nanoseconds)};
}

}  // namespace

LayerReader::LayerReader(const std::filesystem::path& blob, LayerDecompressor::Start start)
    : blob_(blob) {
  fd_ = ::open(blob.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    throw systemError("open " + blob.string());
  decompressor_ = std::make_unique<LayerDecompressor>(fd_, start);
}

// The order matters: the archive reads from the decompressor, and the decompressor reads from the
// descriptor. Left to the member destructors, the decompressor would go only after close().
LayerReader::~LayerReader() {
  if (archive_)
    archive_read_free(archive_);
  decompressor_.reset();
  ::close(fd_);
}

void LayerReader::openArchive() {
  struct archive* archive = archive_read_new();
  if (!archive)
    throw Error("read " + blob_.string() + ": out of memory");
  // Only formats are enabled, no compression filters, because the bytes arrive already
  // decompressed. The empty format makes a blob without any bytes an archive without entries
  // instead of an error.
  archive_read_support_format_tar(archive);
  archive_read_support_format_empty(archive);
  if (archive_read_open(archive, this, nullptr, &LayerReader::readDecompressed, nullptr) !=
      ARCHIVE_OK) {
    // Copied before the archive is freed, since the message belongs to it.
    std::string message =
        archive_error_string(archive) ? archive_error_string(archive) : "not a tar archive";
    archive_read_free(archive);
    throw Error("read " + blob_.string() + ": " + message);
  }
  archive_ = archive;
}

// Read callback of libarchive: returns the number of bytes, 0 at the end or -1 on failure. The
// chunk is passed on without copying, which works because it stays valid until the next call of
// the decompressor, and that comes only with the next callback.
long LayerReader::readDecompressed(struct archive* archive, void* reader, const void** buffer) {
  std::string error;
  const LayerDecompressor::Chunk* chunk =
      static_cast<LayerReader*>(reader)->decompressor_->next(error);
  if (!chunk) {
    if (error.empty())
      return 0;
    // The "%s" keeps a percent sign in the message from being taken for a format directive.
    archive_set_error(archive, EIO, "%s", error.c_str());
    return -1;
  }
  *buffer = chunk->bytes;
  return static_cast<long>(chunk->size);
}

void LayerReader::fail(const std::string& what) {
  const char* message = archive_error_string(archive_);
  throw Error(what + ": " + (message ? message : "unreadable archive"));
}

bool LayerReader::next(LayerEntry& out) {
  if (!archive_)
    openArchive();
  struct archive_entry* entry = nullptr;
  int status;
  do {
    status = archive_read_next_header(archive_, &entry);
  } while (status == ARCHIVE_RETRY);
  if (status == ARCHIVE_EOF)
    return false;
  // libarchive's codes fall with severity, so a warning still yields a usable entry, and only the
  // failures below it throw.
  if (status < ARCHIVE_WARN)
    fail("read");

  out = LayerEntry{};
  out.path = entryPath(entry);
  InodeAttributes& attributes = out.attributes;
  attributes.mode = archive_entry_mode(entry);
  attributes.uid = checkedId(archive_entry_uid(entry), "owner");
  attributes.gid = checkedId(archive_entry_gid(entry), "group");
  attributes.modificationTime =
      timestamp(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
  // Tar headers need not carry access and change times; the modification time stands in for either
  // one that is missing.
  attributes.accessTime =
      archive_entry_atime_is_set(entry)
          ? timestamp(archive_entry_atime(entry), archive_entry_atime_nsec(entry))
          : attributes.modificationTime;
  attributes.changeTime =
      archive_entry_ctime_is_set(entry)
          ? timestamp(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry))
          : attributes.modificationTime;

  const char* name = nullptr;
  const void* value = nullptr;
  size_t valueSize = 0;
  archive_entry_xattr_reset(entry);
  while (archive_entry_xattr_next(entry, &name, &value, &valueSize) == ARCHIVE_OK) {
    // Built with its explicit size, because a value may contain zero bytes.
    attributes.extendedAttributes.emplace_back(
        name, std::string(static_cast<const char*>(value), valueSize));
  }

  // Checked before the file type, which does not tell a hard link from an ordinary file. The size
  // stays 0 here, so a hard link never announces content of its own.
  if (const char* hardlink = linkPath(entry, archive_entry_hardlink, archive_entry_hardlink_utf8)) {
    out.kind = LayerEntry::Kind::hardlink;
    out.linkTarget = hardlink;
    return true;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      out.kind = LayerEntry::Kind::regular;
      out.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
      break;
    case AE_IFDIR:
      out.kind = LayerEntry::Kind::directory;
      break;
    case AE_IFLNK:
      out.kind = LayerEntry::Kind::symlink;
      if (const char* target = linkPath(entry, archive_entry_symlink, archive_entry_symlink_utf8))
        out.linkTarget = target;
      break;
    case AE_IFCHR:
      out.kind = LayerEntry::Kind::charDevice;
      break;
    case AE_IFBLK:
      out.kind = LayerEntry::Kind::blockDevice;
      break;
    case AE_IFIFO:
      out.kind = LayerEntry::Kind::fifo;
      break;
    case AE_IFSOCK:
      out.kind = LayerEntry::Kind::socket;
      break;
    default:
      throw Error("unsupported entry type " + std::to_string(archive_entry_filetype(entry)));
  }
  if (out.kind == LayerEntry::Kind::charDevice || out.kind == LayerEntry::Kind::blockDevice) {
    out.deviceMajor = static_cast<uint32_t>(archive_entry_rdevmajor(entry));
    out.deviceMinor = static_cast<uint32_t>(archive_entry_rdevminor(entry));
  }
  return true;
}

// Needs a preceding successful next(). The data belongs to libarchive and lasts until the next
// read from the archive. Offsets count from the start of the file and may jump in a sparse one: a
// block of 4096 bytes at 0 followed by one at 1048576 leaves a hole between them.
bool LayerReader::nextBlock(const void*& data, size_t& size, int64_t& offset) {
  la_int64_t blockOffset = 0;
  int status;
  do {
    status = archive_read_data_block(archive_, &data, &size, &blockOffset);
  } while (status == ARCHIVE_RETRY);
  if (status == ARCHIVE_EOF)
    return false;
  if (status < ARCHIVE_WARN)
    fail("read");
  offset = blockOffset;
  return true;
}

}  // namespace runtime::rootfs
