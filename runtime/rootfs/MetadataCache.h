#pragma once

struct struct_io_manager;
struct struct_io_channel;

namespace runtime::rootfs {

// An io_manager for libext2fs over its unix one that keeps the blocks the library reads or writes
// in memory (up to 1 MiB of them), and writes the changed ones to the file only when the channel
// is flushed or closed or the cache is full, each run of neighbouring blocks with one write. The
// library writes an inode table block again for every few inodes: written through, a Debian base
// image took 2,300 writes, each of which waited for the direct content write then going into the
// same file. Reads and writes of partial blocks, and of blocks of another size, go to the file at
// once. Channels of this manager are used from one thread at a time, like libext2fs itself.
struct_io_manager* metadataCacheManager();

// Writes the changed blocks that `channel` (of metadataCacheManager) holds, without syncing the
// file, and forgets every block: blocks that the filesystem gives back may next be written past
// the channel, and a copy kept here must then never be read or written back. Returns a
// libext2fs error code, 0 on success.
long forgetCachedBlocks(struct_io_channel* channel);

}  // namespace runtime::rootfs
