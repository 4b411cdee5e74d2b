#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "runtime/images/ImageStore.h"

namespace runtime {

// Writes a sparse ext4 file of `sizeBytes` at `output` holding the layers applied in order
// (whiteouts and opaque folders honoured). The file appears at `output` only when complete.
// Blocking; throws runtime::Error. Builds of different outputs may run on several threads at
// once; each inflates the layer being written and the next one on threads of its own (the next
// at a low priority until its turn), and writes file content on two more.
//
// - Layers are tar blobs, plain or compressed with gzip or zstd (found from the bytes; the media
//   type is not consulted); an empty blob is an empty layer.
// - The filesystem is what `mke2fs -t ext4` makes (4 KiB blocks, 256-byte inodes, one inode per
//   16 KiB, journal, extents, 64bit, flex_bg, metadata checksums), written with libext2fs: no
//   mount, no unpacking on the host, no root needed. `sizeBytes` must be at least 8 MiB.
// - Kept: regular files (all-zero blocks become holes), folders, symbolic links, hard links
//   (also to files of lower layers), character and block devices, FIFOs, sockets, owners, modes
//   with setuid/setgid/sticky, times with nanoseconds, extended attributes.
// - Archive paths stay inside the root: "." and ".." are applied by name and stop at the root,
//   absolute names start at the root, and symbolic links met on the way are followed as if the
//   root were "/" (at most 40). A name on the way that is a file fails the build.
// - The file is written as a hidden ".<name>.partial-XXXXXX" beside `output` (mode 0600),
//   synced, then renamed over `output`; on failure it is removed and an older `output` stays.
//   The folder of `output` is created when missing.
// - Errors read "unpack layer <digest>: <entry path>: <reason>", e.g. "…: No space left on
//   device" when the filesystem runs out of room; the blob path stands for an empty digest.
void buildExt4(const std::filesystem::path& output, uint64_t sizeBytes,
               const std::vector<Layer>& layers);

}  // namespace runtime
