/*
 * Drives a build from layer readers to a finished file. Readers are made ahead of their layer's
 * turn and wait in `readers`; applyLayer() then uses up one at a time, passing its entries to the
 * LayerTree, which writes through the Ext4Volume. Volume and tree are gone before the file is
 * synced, renamed and its folder synced, in that order. Errors gain their context on the way up:
 * the entry's path first, then the layer or the output.
 */
#include "runtime/rootfs/Ext4Builder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/rootfs/Ext4Volume.h"
#include "runtime/rootfs/LayerReader.h"
#include "runtime/rootfs/LayerTree.h"

namespace runtime {
namespace {

// The file being built, under a name no start ever attaches; removed unless kept.
class PartialFile {
 public:
  explicit PartialFile(const std::filesystem::path& output) {
    std::filesystem::path folder = output.parent_path().empty() ? "." : output.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
      throw Error("create " + folder.string() + ": " + error.message());
    std::string name = (folder / ("." + output.filename().string() + ".partial-XXXXXX")).string();
    // mkostemp() replaces the X's inside `name` itself, so path_ takes it only afterwards.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0)
      throw systemError("create " + name);
    path_ = name;
  }
  ~PartialFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!kept_)
      ::unlink(path_.c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

std::string layerName(const Layer& layer) {
  return layer.digest.empty() ? layer.blob.string() : layer.digest;
}

// Makes the rename last through a crash: syncing the file alone does not cover the folder entry
// that names it.
void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0)
    throw systemError("open " + folder.string());
  if (::fsync(fd.get()) != 0)
    throw systemError("sync " + folder.string());
}

using Start = rootfs::LayerDecompressor::Start;

// The layer's reader, made now so that it decompresses while the filesystem is formatted or the
// layers below are written; or nullptr when it cannot be made, which is reported when the layer's
// turn comes.
std::unique_ptr<rootfs::LayerReader> readEarly(const Layer& layer, Start start) {
  try {
    return std::make_unique<rootfs::LayerReader>(layer.blob, start);
  } catch (const Error&) {
    return nullptr;
  }
}

// A layer whose early reader failed gets a second try here, inside buildExt4()'s try block, so
// that the error carries the layer's name.
void applyLayer(rootfs::LayerTree& tree, const Layer& layer,
                std::unique_ptr<rootfs::LayerReader> reader) {
  if (!reader)
    reader = std::make_unique<rootfs::LayerReader>(layer.blob, Start::forReader);
  tree.beginLayer();
  rootfs::LayerEntry entry;
  while (reader->next(entry)) {
    // Covers apply() alone: an error from next() passes without an entry path.
    try {
      tree.apply(entry, *reader);
    } catch (const Error& error) {
      throw Error(entry.path + ": " + error.what());
    }
  }
}

}  // namespace

void buildExt4(const std::filesystem::path& output, uint64_t sizeBytes,
               const std::vector<Layer>& layers) {
  // The first two layers start to decompress before anything else, so that the first layer's
  // bytes, which all of the rest waits for, are coming while the filesystem is formatted.
  std::vector<std::unique_ptr<rootfs::LayerReader>> readers(layers.size());
  if (!layers.empty())
    readers[0] = readEarly(layers[0], Start::forReader);
  if (layers.size() > 1)
    readers[1] = readEarly(layers[1], Start::ahead);
  PartialFile partial(output);
  // Sets the length without taking disk blocks, so what is never written reads as zeros, which
  // format() relies on.
  if (::ftruncate(partial.fd(), static_cast<off_t>(sizeBytes)) != 0) {
    throw systemError("create " + output.string() + " of " + std::to_string(sizeBytes) + " bytes");
  }
  {
    std::unique_ptr<rootfs::Ext4Volume> volume;
    try {
      volume = rootfs::Ext4Volume::format(partial.path(), sizeBytes);
    } catch (const Error& error) {
      throw Error("create " + output.string() + ": " + error.what());
    }
    rootfs::LayerTree tree(*volume);
    for (size_t index = 0; index < layers.size(); ++index) {
      // With three layers, the first two are opened up front and the third when the second's turn
      // comes. A second layer that could not be opened early is tried again here.
      if (index + 1 < layers.size() && !readers[index + 1])
        readers[index + 1] = readEarly(layers[index + 1], Start::ahead);
      try {
        applyLayer(tree, layers[index], std::move(readers[index]));
      } catch (const Error& error) {
        throw Error("unpack layer " + layerName(layers[index]) + ": " + error.what());
      }
    }
    try {
      // The tree writes what it still holds before close() ends the filesystem under it.
      tree.finish();
      volume->close();
    } catch (const Error& error) {
      throw Error("write " + output.string() + ": " + error.what());
    }
  }
  // Must come before the rename: otherwise a crash could leave a file at `output` whose bytes
  // never reached the disk.
  if (::fsync(partial.fd()) != 0)
    throw systemError("sync " + partial.path().string());
  if (::rename(partial.path().c_str(), output.c_str()) != 0) {
    throw systemError("rename " + partial.path().string() + " to " + output.string());
  }
  // The partial name no longer belongs to this build, so the destructor must not unlink it.
  partial.keep();
  syncFolder(output.parent_path());
}

}  // namespace runtime
