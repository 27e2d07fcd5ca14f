#ifndef MEMORYPOLICY_H
#define MEMORYPOLICY_H

#include <QtGlobal>
#include <limits>
#include <optional>

// The memory policy of the picture loader.
//
// Memory that the system only promises (it overcommits) ends the process when
// its pages are touched. So before the loader allocates anything large it
// asks here whether the memory is there, and fails with "Not enough memory"
// when it is not.
//
// The room is what the kernel will still let the process have, each page
// counted once, as the kernel counts it: the least of
// - no control group, the machine: MemAvailable of /proc/meminfo, the
//   kernel's own estimate (free memory and the page cache and slab that it
//   can take back, less its reserves). Lazily freed pages lie on the
//   inactive file list and are in it already.
// - cgroup v2, for the group and every group above it with a limit:
//   memory.max less the memory in use, memory.current less what the kernel
//   reclaims before it fails a charge, the pages of the file lists of
//   memory.stat (active_file and inactive_file: the clean page cache, active
//   or not, and the group's lazily freed pages) less those to be written
//   back first (file_dirty, file_writeback).
// - cgroup v1, the same with memory.limit_in_bytes, memory.usage_in_bytes and
//   memory.stat's total_active_file, total_inactive_file, total_dirty and
//   total_writeback (the group with the groups below it).
// - the process's own limits, RLIMIT_AS and RLIMIT_DATA, less VmSize and
//   VmData.
// The sources are read in memorylimit.h.
//
// The spare picture memory (picturememory.h) is freed lazily: its pages, as
// far as it still has any, are on the file lists and counted as room
// already. A picture decoded into it stays on those lists until the kernel
// next looks at its pages, though they are no longer reclaimable: its bytes
// are taken off the room while it lives. Once the kernel has moved them back
// to the process's own lists, that leaves the room at most a picture short:
// a box where a load might just have fitted, never a process ended. The
// memory of a failed load becomes the spare like any other. The program never
// asks the system to write its memory out: nothing of a picture goes to swap
// on its account.
//
// Large: from kLargeAllocation on; below it a look at the system costs more
// than it can save, and the allocation simply goes ahead.
//
// Who asks: the file reader for its read buffer (RoomFor), the decoder for
// the pixels (RoomForPicture), which also caps the decoder's own buffers at
// what is left.

// Allocations from this size on ask first.
inline constexpr qint64 kLargeAllocation = qint64(8) << 20;

// Nothing limits the process, as far as the system says.
inline constexpr qint64 kNoMemoryLimit = std::numeric_limits<qint64>::max();

// Whether a buffer of this many bytes may be allocated now.
bool RoomFor(qint64 bytes);

// Whether the pixels of a picture of this many bytes may be allocated now.
// If so, what is left besides for the decoder's own buffers (kNoMemoryLimit
// when nothing limits the process); nothing if not.
std::optional<qint64> RoomForPicture(qint64 bytes);

#endif
