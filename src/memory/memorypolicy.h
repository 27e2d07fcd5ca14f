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
// counted once: the least of
// - no control group, the machine: MemAvailable of /proc/meminfo, the
//   kernel's own estimate (free memory and the page cache and slab that it
//   can take back, less its reserves);
// - cgroup v2, for the group and every group above it with a limit:
//   memory.max less the memory in use, memory.current less what the kernel
//   reclaims before it fails a charge: the pages of the file lists of
//   memory.stat (active_file and inactive_file, the clean page cache, active
//   or not) less those to be written back first (file_dirty,
//   file_writeback);
// - cgroup v1, the same with memory.limit_in_bytes, memory.usage_in_bytes and
//   memory.stat's total_active_file, total_inactive_file, total_dirty and
//   total_writeback (the group with the groups below it);
// - the process's own limits, RLIMIT_AS and RLIMIT_DATA, less VmSize and
//   VmData;
// and to it the pages of the process's own spare picture memory that are in
// memory, which the next picture takes over or which are given back before
// it is made.
//
// Lazily freed pages (MADV_FREE) are no room in the kernel's counts above,
// whoever freed them: the kernel lists them with the page cache, but one that
// has been written again stays on that list, no longer reclaimable, until
// the kernel next looks at it, and nobody can tell which of them that is. So
// no more of the file lists counts than the page cache (memory.stat's file
// less shmem, v1 total_cache less total_shmem; for the machine, MemAvailable
// less what the file lists hold beyond Cached and Buffers less Shmem). The
// program's own spare counts once, by its pages in memory (mincore).
//
// The spare picture memory (picturememory.h), freed lazily when it is large,
// is reused as it is while its pages are in memory, and given back when the
// system has taken back any that the next picture would use (fresh memory
// then has huge pages again, as the system splits them to take them). The
// program never asks the system to write its memory out: nothing of a
// picture goes to swap on its account. Why this spare, in numbers:
// docs/benchmark.md.
//
// The sources are read in memorylimit.h.
//
// Large: from kLargeAllocation on; below it a look at the system costs more
// than it can save, and the allocation simply goes ahead.
//
// Who asks: the file reader for its read buffer (RoomFor), the decoder for
// the pixels (RoomForPicture), which also caps the decoder's own buffers at
// what is left.
//
// Between asking and touching, another process may take the same room: two
// programs of one control group would each see it free, and the kernel would
// end one of them. So the loads of the user's programs take turns: a load
// that asks for a large allocation first waits for a lock that every one of
// them takes (a file locked with flock, helmo-memory.lock in the user's
// runtime folder, $XDG_RUNTIME_DIR, or /tmp/helmo-memory-UID.lock), and holds
// it until it has ended, its memory touched or given back. The next load then
// asks for a room in which the memory of the one before is counted, and gets
// "Not enough memory" where it would not fit. A load waits for the lock no
// longer than kTurnWait: while another load holds it longer (one that hangs,
// or reads a file of gigabytes), the waiting load fails with "Not enough
// memory", as the memory is the other load's for the while, and its program
// does not hang with the other. A lock file that is not the user's own plain
// file, or cannot be made, holds up nothing. One lock for all of the user's
// programs, whatever their groups: a group's room may be shared with the
// groups above it, and the machine's with everybody. Programs of other users
// do not share it (their lock would not be the user's file), nor do other
// programs of the group; their allocations are theirs to check.

// Allocations from this size on ask first.
inline constexpr qint64 kLargeAllocation = qint64(8) << 20;

// The longest that a load waits for its turn, in milliseconds.
inline constexpr int kTurnWait = 5000;

// Nothing limits the process, as far as the system says.
inline constexpr qint64 kNoMemoryLimit = std::numeric_limits<qint64>::max();

// Whether a buffer of this many bytes may be allocated now.
bool RoomFor(qint64 bytes);

// Whether the pixels of a picture of this many bytes may be allocated now.
// If so, what is left besides for the decoder's own buffers (kNoMemoryLimit
// when nothing limits the process); nothing if not.
std::optional<qint64> RoomForPicture(qint64 bytes);

// The turn of one load at the memory: made at the start of a load, given up
// when it goes. The lock is taken at the first large ask while a turn is
// current (small loads never wait for it), and given up when the turn goes;
// without a current turn nothing is locked. Turns are made on the GUI thread
// only.
class MemoryTurn
{
public:
    MemoryTurn();
    ~MemoryTurn();
    MemoryTurn(const MemoryTurn &) = delete;
    MemoryTurn &operator=(const MemoryTurn &) = delete;

    // Waits for the lock, once, for at most kTurnWait: false when another
    // load held it all that while (the load then fails as out of memory). A
    // lock file that cannot be had as the user's own leaves the load to go
    // on without it.
    bool Take();

private:
    enum class State { Waiting, Held, Without, Refused };
    MemoryTurn *m_outer;
    int m_fd = -1;
    State m_state = State::Waiting;
};

#endif
