#include "runtime/rootfs/MetadataCache.h"

// The error-table header declares C functions without saying so.
extern "C" {
#include <et/com_err.h>
}
#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

namespace runtime::rootfs {
namespace {

// A bound on the memory held (1 MiB of 4 KiB blocks): past it every block is written and
// forgotten, and the cache fills again.
constexpr size_t maxCachedBlocks = 256;
// Reads and writes of more blocks than this (journal, zeroed ranges) are the library's bulk
// work, seldom read again: they go to the file at once.
constexpr int maxCachedRun = 16;
// The longest write made of neighbouring changed blocks.
constexpr size_t maxWrittenRun = 256;

struct CachedBlock {
  char* bytes = nullptr;  // a slot of the cache's slab
  bool changed = false;
};

struct Cache {
  io_channel inner = nullptr;
  std::unordered_map<unsigned long long, CachedBlock> blocks;
  // The blocks' bytes, in slots of one allocation made once: allocated and freed block by block,
  // fresh memory was faulted in again after every time the cache emptied.
  std::unique_ptr<char[]> slab;
  size_t slotSize = 0;
  std::vector<char*> freeSlots;
  std::vector<char> run;

  // A slot for one more block; the cache must have room for it.
  char* takeSlot(size_t blockSize) {
    if (slotSize != blockSize) {
      // Only while empty: a change of block size forgets every block first.
      slab = std::make_unique_for_overwrite<char[]>(maxCachedBlocks * blockSize);
      slotSize = blockSize;
      freeSlots.clear();
      for (size_t slot = maxCachedBlocks; slot > 0; --slot)
        freeSlots.push_back(slab.get() + (slot - 1) * blockSize);
    }
    char* slot = freeSlots.back();
    freeSlots.pop_back();
    return slot;
  }
  void erase(std::unordered_map<unsigned long long, CachedBlock>::iterator found) {
    freeSlots.push_back(found->second.bytes);
    blocks.erase(found);
  }
  // Forgets any copies of [first, first + count) without writing them.
  void drop(unsigned long long first, unsigned long long count) {
    for (unsigned long long index = 0; index < count && !blocks.empty(); ++index) {
      auto found = blocks.find(first + index);
      if (found != blocks.end())
        erase(found);
    }
  }
  void clear() {
    for (auto& [block, cached] : blocks)
      freeSlots.push_back(cached.bytes);
    blocks.clear();
  }
};

Cache& cacheOf(io_channel channel) {
  return *static_cast<Cache*>(channel->private_data);
}

errcode_t writeChanged(io_channel channel) {
  Cache& cache = cacheOf(channel);
  std::vector<unsigned long long> changed;
  for (const auto& [block, cached] : cache.blocks) {
    if (cached.changed)
      changed.push_back(block);
  }
  std::sort(changed.begin(), changed.end());
  auto blockSize = static_cast<size_t>(channel->block_size);
  size_t index = 0;
  while (index < changed.size()) {
    size_t end = index + 1;
    while (end < changed.size() && changed[end] == changed[end - 1] + 1 &&
           end - index < maxWrittenRun) {
      ++end;
    }
    const char* data = cache.blocks[changed[index]].bytes;
    if (end - index > 1) {
      cache.run.resize(maxWrittenRun * blockSize);
      for (size_t block = index; block < end; ++block) {
        std::memcpy(cache.run.data() + (block - index) * blockSize,
                    cache.blocks[changed[block]].bytes, blockSize);
      }
      data = cache.run.data();
    }
    errcode_t code =
        io_channel_write_blk64(cache.inner, changed[index], static_cast<int>(end - index), data);
    if (code)
      return code;
    for (size_t block = index; block < end; ++block)
      cache.blocks[changed[block]].changed = false;
    index = end;
  }
  return 0;
}

errcode_t forgetAll(io_channel channel) {
  errcode_t code = writeChanged(channel);
  if (!code)
    cacheOf(channel).clear();
  return code;
}

// Makes room for one more block; writes and forgets everything when the cache is full.
errcode_t makeRoom(io_channel channel) {
  return cacheOf(channel).blocks.size() >= maxCachedBlocks ? forgetAll(channel) : 0;
}

// Writes the changed blocks among [first, first + count) and forgets those blocks, so that the
// file alone holds them.
errcode_t forgetRange(io_channel channel, unsigned long long first, unsigned long long count) {
  Cache& cache = cacheOf(channel);
  for (unsigned long long block = first; block < first + count; ++block) {
    auto found = cache.blocks.find(block);
    if (found == cache.blocks.end())
      continue;
    if (found->second.changed) {
      errcode_t code = io_channel_write_blk64(cache.inner, block, 1, found->second.bytes);
      if (code)
        return code;
    }
    cache.erase(found);
  }
  return 0;
}

unsigned long long blocksCovered(io_channel channel, int count) {
  if (count >= 0)
    return static_cast<unsigned long long>(count);
  auto bytes = static_cast<unsigned long long>(-static_cast<long long>(count));
  auto blockSize = static_cast<unsigned long long>(channel->block_size);
  return (bytes + blockSize - 1) / blockSize;
}

errcode_t readBlocks(io_channel channel, unsigned long long block, int count, void* data) {
  Cache& cache = cacheOf(channel);
  if (count <= 0) {
    // Part of a block: the file must hold what the cache changed in it first.
    errcode_t code = forgetRange(channel, block, blocksCovered(channel, count));
    return code ? code : io_channel_read_blk64(cache.inner, block, count, data);
  }
  auto blockSize = static_cast<size_t>(channel->block_size);
  auto* out = static_cast<char*>(data);
  try {
    int index = 0;
    while (index < count) {
      auto found = cache.blocks.find(block + static_cast<unsigned>(index));
      if (found != cache.blocks.end()) {
        std::memcpy(out + static_cast<size_t>(index) * blockSize, found->second.bytes, blockSize);
        ++index;
        continue;
      }
      int end = index + 1;
      while (end < count && !cache.blocks.contains(block + static_cast<unsigned>(end)))
        ++end;
      char* target = out + static_cast<size_t>(index) * blockSize;
      errcode_t code = io_channel_read_blk64(cache.inner, block + static_cast<unsigned>(index),
                                             end - index, target);
      if (code)
        return code;
      if (count <= maxCachedRun) {
        for (int kept = index; kept < end; ++kept) {
          if (errcode_t room = makeRoom(channel))
            return room;
          CachedBlock& cached = cache.blocks[block + static_cast<unsigned>(kept)];
          cached.bytes = cache.takeSlot(blockSize);
          std::memcpy(cached.bytes, out + static_cast<size_t>(kept) * blockSize, blockSize);
        }
      }
      index = end;
    }
  } catch (const std::bad_alloc&) {
    return EXT2_ET_NO_MEMORY;
  }
  return 0;
}

errcode_t writeBlocks(io_channel channel, unsigned long long block, int count, const void* data) {
  Cache& cache = cacheOf(channel);
  if (count <= 0 || count > maxCachedRun) {
    errcode_t code = forgetRange(channel, block, blocksCovered(channel, count));
    return code ? code : io_channel_write_blk64(cache.inner, block, count, data);
  }
  auto blockSize = static_cast<size_t>(channel->block_size);
  const auto* in = static_cast<const char*>(data);
  try {
    for (int index = 0; index < count; ++index) {
      auto found = cache.blocks.find(block + static_cast<unsigned>(index));
      if (found == cache.blocks.end()) {
        if (errcode_t room = makeRoom(channel))
          return room;
        found = cache.blocks.try_emplace(block + static_cast<unsigned>(index)).first;
        found->second.bytes = cache.takeSlot(blockSize);
      }
      std::memcpy(found->second.bytes, in + static_cast<size_t>(index) * blockSize, blockSize);
      found->second.changed = true;
    }
  } catch (const std::bad_alloc&) {
    return EXT2_ET_NO_MEMORY;
  }
  return 0;
}

errcode_t openChannel(const char* name, int flags, io_channel* channel) {
  io_channel inner = nullptr;
  errcode_t code = unix_io_manager->open(name, flags, &inner);
  if (code)
    return code;
  // Its own cache would only copy every block a second time.
  code = io_channel_set_options(inner, "cache=off");
  auto* outer = static_cast<io_channel>(std::calloc(1, sizeof(struct struct_io_channel)));
  char* ownName = strdup(name);
  Cache* cache = new (std::nothrow) Cache;
  if (code || !outer || !ownName || !cache) {
    std::free(outer);
    std::free(ownName);
    delete cache;
    io_channel_close(inner);
    return code ? code : EXT2_ET_NO_MEMORY;
  }
  cache->inner = inner;
  outer->magic = EXT2_ET_MAGIC_IO_CHANNEL;
  outer->manager = metadataCacheManager();
  outer->name = ownName;
  outer->block_size = inner->block_size;
  outer->refcount = 1;
  outer->flags = inner->flags;
  outer->align = inner->align;
  outer->private_data = cache;
  *channel = outer;
  return 0;
}

errcode_t closeChannel(io_channel channel) {
  if (--channel->refcount > 0)
    return 0;
  Cache* cache = &cacheOf(channel);
  errcode_t code = writeChanged(channel);
  errcode_t closed = io_channel_close(cache->inner);
  delete cache;
  std::free(channel->name);
  std::free(channel);
  return code ? code : closed;
}

errcode_t setBlockSize(io_channel channel, int blockSize) {
  if (errcode_t code = forgetAll(channel))
    return code;
  errcode_t code = io_channel_set_blksize(cacheOf(channel).inner, blockSize);
  if (!code)
    channel->block_size = blockSize;
  return code;
}

errcode_t flushChannel(io_channel channel) {
  errcode_t code = writeChanged(channel);
  return code ? code : io_channel_flush(cacheOf(channel).inner);
}

errcode_t setOption(io_channel channel, const char* option, const char* argument) {
  io_channel inner = cacheOf(channel).inner;
  if (!inner->manager->set_option)
    return EXT2_ET_INVALID_ARGUMENT;
  if (errcode_t code = forgetAll(channel))
    return code;
  return inner->manager->set_option(inner, option, argument);
}

errcode_t getStatistics(io_channel channel, io_stats* statistics) {
  io_channel inner = cacheOf(channel).inner;
  if (!inner->manager->get_stats)
    return EXT2_ET_UNIMPLEMENTED;
  return inner->manager->get_stats(inner, statistics);
}

errcode_t readBlocks32(io_channel channel, unsigned long block, int count, void* data) {
  return readBlocks(channel, block, count, data);
}

errcode_t writeBlocks32(io_channel channel, unsigned long block, int count, const void* data) {
  return writeBlocks(channel, block, count, data);
}

errcode_t discardBlocks(io_channel channel, unsigned long long block, unsigned long long count) {
  // What the file holds there afterwards is unknown, so no copy may stay.
  Cache& cache = cacheOf(channel);
  cache.drop(block, count);
  return io_channel_discard(cache.inner, block, count);
}

errcode_t zeroBlocks(io_channel channel, unsigned long long block, unsigned long long count) {
  Cache& cache = cacheOf(channel);
  cache.drop(block, count);
  return io_channel_zeroout(cache.inner, block, count);
}

errcode_t readAhead(io_channel channel, unsigned long long block, unsigned long long count) {
  return io_channel_cache_readahead(cacheOf(channel).inner, block, count);
}

struct_io_manager makeManager() {
  struct_io_manager manager{};
  manager.magic = EXT2_ET_MAGIC_IO_MANAGER;
  manager.name = "Metadata cache I/O manager";
  manager.open = openChannel;
  manager.close = closeChannel;
  manager.set_blksize = setBlockSize;
  manager.read_blk = readBlocks32;
  manager.write_blk = writeBlocks32;
  manager.flush = flushChannel;
  manager.set_option = setOption;
  manager.get_stats = getStatistics;
  manager.read_blk64 = readBlocks;
  manager.write_blk64 = writeBlocks;
  manager.discard = discardBlocks;
  manager.cache_readahead = readAhead;
  manager.zeroout = zeroBlocks;
  return manager;
}

}  // namespace

struct_io_manager* metadataCacheManager() {
  static struct_io_manager manager = makeManager();
  return &manager;
}

long forgetCachedBlocks(struct_io_channel* channel) {
  return forgetAll(channel);
}

}  // namespace runtime::rootfs
