#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/rootfs/Ext4Volume.h"
#include "runtime/rootfs/LayerReader.h"

namespace runtime::rootfs {

// The names of the filesystem being built, kept in memory while layers are applied in order:
// file content goes to the volume at once, folders are written by finish() when their names are
// final. Every path of an archive stays inside the root: ".." stops at the root, and symbolic
// links met on the way are resolved as if the root were "/". Not thread-safe.
class LayerTree {
 public:
  explicit LayerTree(Ext4Volume& volume);
  ~LayerTree();
  LayerTree(const LayerTree&) = delete;
  LayerTree& operator=(const LayerTree&) = delete;

  // Starts the next layer: whiteouts and opaque folders hide only what lower layers wrote.
  void beginLayer();

  // Applies one entry; reads a regular file's content from `content`.
  void apply(const LayerEntry& entry, ContentSource& content);

  // Writes every folder (adding lost+found when the layers have none) and the link counts.
  void finish();

 private:
  struct Node;
  using Children = std::map<std::string, std::unique_ptr<Node>, std::less<>>;

  Node* resolveFolder(const std::vector<std::string>& components, size_t count, bool create,
                      const InodeAttributes& createdAttributes);
  Node* findEntry(const std::string& path);
  void whiteout(Node& folder, std::string_view name);
  void hideLowerLayers(Node& folder);
  void release(std::unique_ptr<Node> node);
  std::unique_ptr<Node> makeFolder(uint32_t parent, const InodeAttributes& attributes);

  Ext4Volume& volume_;
  std::unique_ptr<Node> root_;
  uint32_t layer_ = 0;
  // Link counts of inodes other than folders, which share an inode through hard links.
  std::unordered_map<uint32_t, uint32_t> linkCounts_;
};

}  // namespace runtime::rootfs
