// Reading several small files in one go, as the file layer's fast path for
// a page's templates. Opening, reading and closing a file costs three
// system calls; a page reads six files, and on a virtual machine a system
// call costs more than the template work around it. Where the system has
// io_uring, the whole batch is handed to the kernel in one call; elsewhere
// `readBatch` says no and the caller reads file by file through fs::open.
// Files are opened without blocking, so a FIFO or a device among them reads
// as empty or fails; the caller reads those again through fs::open, which
// refuses them for what they are.
#pragma once

#include <cstddef>
#include <span>

namespace fs {

// Opens each of `paths`, reads up to `room` bytes of it into `bufs[i]` and
// closes it. `got[i]` is the count read, or -1 for a file that went wrong
// in any way (the caller reads that one the ordinary way, which words the
// error). A count equal to `room` may mean more follows. False when
// batching is not available here (nothing was read).
bool readBatch(std::span<const char* const> paths, std::span<char* const> bufs, size_t room, std::span<long> got);

// Whether readBatch can work on this thread (it may still fail a batch).
bool canBatch();

// How many files one batch may hold.
inline constexpr size_t kBatchFiles = 8;

}  // namespace fs
