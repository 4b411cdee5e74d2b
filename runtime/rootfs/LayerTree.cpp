/*
 * Merges layers into one tree of names and passes the result to an Ext4Volume. Each entry goes
 * through apply(), which resolves its parent folder in memory, then adds, replaces or hides names;
 * files, links and devices get their inode written right there, while folders only gather names
 * until finish(). Each node carries the number of the layer that wrote it, and whiteouts compare
 * that number with the current one. Inodes of non-folders are counted by name and released with
 * their last one. beginLayer() has to come before the entries of each layer, and finish() after
 * the last.
 */
#include "runtime/rootfs/LayerTree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>

#include "runtime/Error.h"

namespace runtime::rootfs {
namespace {

// As many symbolic links as Linux follows in one path lookup.
constexpr int maxSymlinkFollows = 40;
constexpr size_t maxNameLength = 255;
constexpr std::string_view whiteoutPrefix = ".wh.";
constexpr std::string_view opaqueMarker = ".wh..wh..opq";
constexpr std::string_view lostAndFound = "lost+found";
// Blocks kept in lost+found so that a checker can reconnect files without allocating.
constexpr uint32_t lostAndFoundBlocks = 4;

// Cuts at each slash and drops empty names, so "a//b/" gives "a" and "b". "." and ".." are kept,
// because in a link's target ".." may only be applied once the links before it are resolved.
std::vector<std::string> splitRaw(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    if (end > start)
      parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The path's names below the root, with "." dropped and ".." applied; ".." never climbs above
// the root, and a leading "/" means the same root.
std::vector<std::string> cleanPath(std::string_view path) {
  // Works on the text alone, without looking at links: "/../etc/./x/../passwd" gives "etc" and
  // "passwd".
  std::vector<std::string> cleaned;
  for (std::string& part : splitRaw(path)) {
    if (part == ".")
      continue;
    if (part == "..") {
      if (!cleaned.empty())
        cleaned.pop_back();
      continue;
    }
    cleaned.push_back(std::move(part));
  }
  return cleaned;
}

uint32_t typeBits(LayerEntry::Kind kind) {
  switch (kind) {
    case LayerEntry::Kind::regular:
    case LayerEntry::Kind::hardlink:
      return S_IFREG;
    case LayerEntry::Kind::directory:
      return S_IFDIR;
    case LayerEntry::Kind::symlink:
      return S_IFLNK;
    case LayerEntry::Kind::charDevice:
      return S_IFCHR;
    case LayerEntry::Kind::blockDevice:
      return S_IFBLK;
    case LayerEntry::Kind::fifo:
      return S_IFIFO;
    case LayerEntry::Kind::socket:
      return S_IFSOCK;
  }
  return S_IFREG;
}

InodeAttributes folderAttributes(uint32_t permissions, const Timestamp& time) {
  InodeAttributes attributes;
  attributes.mode = S_IFDIR | permissions;
  attributes.accessTime = time;
  attributes.modificationTime = time;
  attributes.changeTime = time;
  return attributes;
}

}  // namespace

// One name in the tree. Hard links are separate nodes with the same inode number, so mode and link
// target are repeated in each. Parents own their children through unique_ptr, hence a Node pointer
// stays valid while siblings are added or erased, until the node itself is released.
struct LayerTree::Node {
  uint32_t inode = 0;
  uint32_t mode = 0;   // file type and permissions
  uint32_t layer = 0;  // the last layer that wrote this name
  // Kept besides the copy in the volume so that resolveFolder() can follow the link in memory.
  std::string symlinkTarget;
  // Folders only: their names and what their inode gets once written.
  Children children;
  InodeAttributes attributes;
  // Handed to writeFolder() by finish(); nonzero only for lost+found.
  uint32_t minimumBlocks = 0;

  bool isFolder() const { return S_ISDIR(mode); }
  bool isSymlink() const { return S_ISLNK(mode); }
};

// The root has a fixed inode and is not allocated. Its mode 0755 and current time hold until a
// layer brings an entry for the root itself, such as "./".
LayerTree::LayerTree(Ext4Volume& volume) : volume_(volume) {
  root_ = std::make_unique<Node>();
  root_->inode = Ext4Volume::rootInode;
  root_->attributes = folderAttributes(0755, {static_cast<int64_t>(std::time(nullptr)), 0});
  root_->mode = root_->attributes.mode;
}

LayerTree::~LayerTree() {
  // Deep trees are taken apart without recursion.
  std::vector<std::unique_ptr<Node>> pending;
  pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    if (!node)
      continue;
    // The children are moved out before the node dies, so its map holds only null pointers by then
    // and no destructor descends into the tree.
    for (auto& [name, child] : node->children)
      pending.push_back(std::move(child));
  }
}

void LayerTree::beginLayer() {
  // Comparisons are strict: with the counter at 2, nodes stamped 1 can be hidden and nodes stamped
  // 2 are kept.
  ++layer_;
}

// Allocates the inode but writes nothing yet; the attributes wait in the node for finish(). The
// caller must put the node into its parent's map.
std::unique_ptr<LayerTree::Node> LayerTree::makeFolder(uint32_t parent,
                                                       const InodeAttributes& attributes) {
  auto node = std::make_unique<Node>();
  node->inode = volume_.allocateInode(parent, true);
  node->attributes = attributes;
  node->attributes.mode = S_IFDIR | (attributes.mode & 07777);
  node->mode = node->attributes.mode;
  node->layer = layer_;
  return node;
}

// Walks the first `count` names from the root and returns the folder they lead to, following
// symbolic links on the way. With `create`, missing folders are made and a non-folder in the way
// throws; without it, both give nullptr and the tree stays unchanged. Too many links throw either
// way.
LayerTree::Node* LayerTree::resolveFolder(const std::vector<std::string>& components, size_t count,
                                          bool create, const InodeAttributes& createdAttributes) {
  // The folders from the root down to the current one, so that ".." in a link's target returns to
  // the real parent. The root is never popped.
  std::vector<Node*> stack{root_.get()};
  std::deque<std::string> pending(components.begin(),
                                  components.begin() + static_cast<std::ptrdiff_t>(count));
  int follows = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name.empty() || name == ".")
      continue;
    if (name == "..") {
      if (stack.size() > 1)
        stack.pop_back();
      continue;
    }
    Node* folder = stack.back();
    auto found = folder->children.find(name);
    if (found == folder->children.end()) {
      if (!create)
        return nullptr;
      auto created = makeFolder(folder->inode, createdAttributes);
      Node* raw = created.get();
      folder->children.emplace(std::move(name), std::move(created));
      stack.push_back(raw);
      continue;
    }
    Node* child = found->second.get();
    if (child->isSymlink()) {
      // Resolved inside the root, as the guest would see the link once the root is mounted.
      if (++follows > maxSymlinkFollows)
        throw Error(std::strerror(ELOOP));
      // An absolute target starts again at the root; a relative one starts at the folder holding
      // the link, which is still on top because the link itself was never pushed.
      if (!child->symlinkTarget.empty() && child->symlinkTarget.front() == '/')
        stack.resize(1);
      std::vector<std::string> target = splitRaw(child->symlinkTarget);
      // The target's names go before those still to be walked. For "a/l/x" with l -> "../b", the
      // queue becomes "..", "b", "x", and the walk ends in /b/x.
      pending.insert(pending.begin(), target.begin(), target.end());
      continue;
    }
    if (!child->isFolder()) {
      if (!create)
        return nullptr;
      throw Error("\"" + name + "\" on the way is not a folder");
    }
    stack.push_back(child);
  }
  return stack.back();
}

// The last name is looked up without following it, so a hard link to a symbolic link shares the
// link's own inode instead of that of its target.
LayerTree::Node* LayerTree::findEntry(const std::string& path) {
  std::vector<std::string> components = cleanPath(path);
  if (components.empty())
    return root_.get();
  Node* folder = resolveFolder(components, components.size() - 1, false, {});
  if (!folder)
    return nullptr;
  auto found = folder->children.find(components.back());
  return found == folder->children.end() ? nullptr : found->second.get();
}

// Gives up a node and everything below it. The node must already be out of its parent's map. A
// folder has just one name, so its inode goes at once; any other inode goes only when its last
// name does, which may lie elsewhere in the tree.
void LayerTree::release(std::unique_ptr<Node> node) {
  std::vector<std::unique_ptr<Node>> pending;
  pending.push_back(std::move(node));
  while (!pending.empty()) {
    std::unique_ptr<Node> current = std::move(pending.back());
    pending.pop_back();
    if (current->isFolder()) {
      for (auto& [name, child] : current->children)
        pending.push_back(std::move(child));
      volume_.releaseInode(current->inode, true);
      continue;
    }
    auto links = linkCounts_.find(current->inode);
    if (links != linkCounts_.end() && --links->second == 0) {
      linkCounts_.erase(links);
      volume_.releaseInode(current->inode, false);
    }
  }
}

// Removes what lower layers wrote below `top`, but not `top` itself. Folders stamped with the
// current layer stay and are searched in turn, as they may still hold older names.
void LayerTree::hideLowerLayers(Node& top) {
  std::vector<Node*> pending{&top};
  while (!pending.empty()) {
    Node* folder = pending.back();
    pending.pop_back();
    for (auto child = folder->children.begin(); child != folder->children.end();) {
      if (child->second->layer < layer_) {
        std::unique_ptr<Node> hidden = std::move(child->second);
        // erase() returns the next child, which keeps the loop valid after the removal.
        child = folder->children.erase(child);
        release(std::move(hidden));
        continue;
      }
      if (child->second->isFolder())
        pending.push_back(child->second.get());
      ++child;
    }
  }
}

void LayerTree::whiteout(Node& folder, std::string_view name) {
  auto found = folder.children.find(name);
  if (found == folder.children.end())
    return;
  if (found->second->layer < layer_) {
    std::unique_ptr<Node> hidden = std::move(found->second);
    folder.children.erase(found);
    release(std::move(hidden));
  } else if (found->second->isFolder()) {
    // Written again by this very layer: only what lies below it from lower layers goes.
    hideLowerLayers(*found->second);
  }
}

void LayerTree::apply(const LayerEntry& entry, ContentSource& content) {
  std::vector<std::string> components = cleanPath(entry.path);
  InodeAttributes attributes = entry.attributes;
  // The type comes from the entry's kind; from the archive's mode only the permissions and the
  // setuid, setgid and sticky bits are kept.
  attributes.mode = typeBits(entry.kind) | (attributes.mode & 07777);

  if (components.empty()) {
    if (entry.kind != LayerEntry::Kind::directory)
      throw Error("the root can only be a folder");
    root_->attributes = attributes;
    root_->mode = attributes.mode;
    return;
  }
  // Checked before anything is changed. The limit counts bytes, not characters: 255 pass, 256
  // throw.
  for (const std::string& component : components) {
    if (component.size() > maxNameLength)
      throw Error(std::strerror(ENAMETOOLONG));
  }
  const std::string& name = components.back();
  size_t parentCount = components.size() - 1;

  if (name.starts_with(whiteoutPrefix)) {
    // Looked up without creating: if the parent does not exist, there is nothing to hide, and a
    // whiteout must not leave empty folders behind.
    Node* folder = resolveFolder(components, parentCount, false, {});
    if (!folder)
      return;
    if (name == opaqueMarker) {
      hideLowerLayers(*folder);
    } else if (!name.starts_with(opaqueMarker.substr(0, 8))) {
      whiteout(*folder, std::string_view(name).substr(whiteoutPrefix.size()));
    }
    return;
  }

  // Parents that no entry has described yet get mode 0755 and this entry's modification time. If
  // their own entry comes later, it replaces these attributes and keeps the children.
  Node* folder = resolveFolder(components, parentCount, true,
                               folderAttributes(0755, attributes.modificationTime));
  auto existing = folder->children.find(name);
  // Resetting `existing` to end() matters because erase() invalidates it. `folder` stays valid,
  // since only the old node and what lies below it are released.
  auto replaceExisting = [&] {
    if (existing == folder->children.end())
      return;
    std::unique_ptr<Node> old = std::move(existing->second);
    folder->children.erase(existing);
    existing = folder->children.end();
    release(std::move(old));
  };

  if (entry.kind == LayerEntry::Kind::directory) {
    if (existing != folder->children.end() && existing->second->isFolder()) {
      // A folder met again keeps its names; its own attributes are the upper layer's.
      Node& node = *existing->second;
      node.attributes = attributes;
      node.mode = attributes.mode;
      node.layer = layer_;
      return;
    }
    // Reached for a new name or one held by something other than a folder. A symbolic link is thus
    // replaced by a real folder here, even if it leads to one.
    replaceExisting();
    folder->children.emplace(name, makeFolder(folder->inode, attributes));
    return;
  }

  auto node = std::make_unique<Node>();
  node->layer = layer_;
  if (entry.kind == LayerEntry::Kind::hardlink) {
    Node* target = findEntry(entry.linkTarget);
    if (!target)
      throw Error("hard link target \"" + entry.linkTarget + "\" does not exist");
    if (target->isFolder())
      throw Error("hard link target \"" + entry.linkTarget + "\" is a folder");
    // The name already stands for this inode, as when a link names itself, so the count must not
    // change.
    if (existing != folder->children.end() && existing->second->inode == target->inode)
      return;
    // Copied before the old name is replaced, because the target may lie inside the very folder
    // being replaced, and the pointer would then dangle. In that case the count goes from 1 to 2
    // and back to 1, and the inode survives.
    node->inode = target->inode;
    node->mode = target->mode;
    node->symlinkTarget = target->symlinkTarget;
    // Counted before the old name goes, which may be the last other name of the same inode.
    ++linkCounts_[node->inode];
    replaceExisting();
    folder->children.emplace(name, std::move(node));
    return;
  }

  replaceExisting();
  node->inode = volume_.allocateInode(folder->inode, false);
  node->mode = attributes.mode;
  // Every inode of a non-folder is in this map while it has a name; release() and the hard link
  // branch rely on that.
  linkCounts_[node->inode] = 1;
  switch (entry.kind) {
    case LayerEntry::Kind::regular:
      volume_.writeRegularFile(node->inode, attributes, static_cast<uint64_t>(entry.size), content);
      break;
    case LayerEntry::Kind::symlink:
      volume_.writeSymlink(node->inode, attributes, entry.linkTarget);
      node->symlinkTarget = entry.linkTarget;
      break;
    default:
      volume_.writeSpecialFile(node->inode, attributes, entry.deviceMajor, entry.deviceMinor);
      break;
  }
  folder->children.emplace(name, std::move(node));
}

void LayerTree::finish() {
  auto found = root_->children.find(lostAndFound);
  if (found == root_->children.end()) {
    auto created = makeFolder(
        root_->inode, folderAttributes(0700, {static_cast<int64_t>(std::time(nullptr)), 0}));
    // A lost+found that came with a layer keeps its attributes and only gets the minimum size; if
    // that name is not a folder, it is left alone.
    created->minimumBlocks = lostAndFoundBlocks;
    root_->children.emplace(std::string(lostAndFound), std::move(created));
  } else if (found->second->isFolder()) {
    found->second->minimumBlocks = lostAndFoundBlocks;
  }

  // Pairs each folder with its parent's inode, which writeFolder() needs. The root is its own
  // parent.
  std::vector<std::pair<Node*, uint32_t>> pending{{root_.get(), root_->inode}};
  std::vector<FolderEntry> entries;
  while (!pending.empty()) {
    auto [folder, parent] = pending.back();
    pending.pop_back();
    entries.clear();
    uint32_t subfolders = 0;
    for (auto& [name, child] : folder->children) {
      entries.push_back({name, child->inode, child->mode});
      if (child->isFolder()) {
        ++subfolders;
        pending.emplace_back(child.get(), folder->inode);
      }
    }
    // A folder's link count is its name in the parent, its own "." and one ".." for each
    // subfolder: a root with etc, usr and lost+found has 2 + 3 = 5.
    volume_.writeFolder(folder->inode, parent, folder->attributes, entries, 2 + subfolders,
                        folder->minimumBlocks);
  }
  // Counts are settled only now, since later layers may add or remove names. An inode whose count
  // fell to 0 was erased by release(), so what differs from 1 here has several names.
  for (const auto& [inode, count] : linkCounts_) {
    if (count != 1)
      volume_.setLinkCount(inode, count);
  }
}

}  // namespace runtime::rootfs
