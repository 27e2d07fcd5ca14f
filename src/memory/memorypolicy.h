#ifndef MEMORYPOLICY_H
#define MEMORYPOLICY_H

#include "memory/memorylimit.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The memory policy of the picture loader.
//
// Memory that the system only promises (it overcommits) ends the process when
// its pages are touched. So before the loader allocates anything for a load
// it claims the memory here, whatever its size, and fails with "Not enough
// memory" when it is not there.
//
// The room is what the kernel will still let the process have, each page
// counted once: the least of
// - no control group, the machine: MemAvailable of /proc/meminfo, the
//   kernel's own estimate (free memory and the page cache and slab that it
//   can take back, less its reserves);
// - cgroup v2, for the group and every group above it with a limit: the
//   lower of memory.max and memory.high (above memory.high the kernel
//   throttles the group instead of failing a charge, so a load past it would
//   crawl for good) less the memory in use, memory.current less what the
//   kernel reclaims before it fails a charge: the pages of the file lists of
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
// The margin: a claim is granted when it leaves kMargin of the room free.
// The margin holds what a load allocates without claiming it: the decoder's
// small buffers (rows, tables, a few MiB at most for the widest picture),
// the error box and its text when the load fails, and the pages that the
// kernel takes for its own accounts on the way. It also keeps the group
// away from its limit, where the kernel would reclaim the group's memory and,
// with swap on, write the program's memory out to take it.
//
// The spare picture memory (picturememory.h), freed lazily when it is large,
// is reused as it is while its pages are in memory, and given back when the
// system has taken back any that the next picture would use (fresh memory
// then has huge pages again, as the system splits them to take them). It is
// also given back at the end of every load after which the room without it
// would not hold another spare and the margin: its pages count as used for
// the other programs of the group, which would otherwise get the box scene
// after scene. Why this spare, in numbers: docs/benchmark.md.
//
// The sources are read in memorylimit.h.
//
// Who claims: the file reader for its read buffer, the decoder for the
// pixels, whose claim also caps the decoder's own buffers at what is left.
//
// Turns. Between claiming and touching, another process may take the same
// room: two programs of one control group would each see it free, and the
// kernel would end one of them. So the loads of the processes that share a
// room take turns at a lock of that room: flock on the folder of the control
// group whose limit leaves the least room (for the machine, the top folder
// of the memory controller's hierarchy). Every process of the group finds
// the same folder, whoever started it and whatever its environment; nobody
// can make or own it but the system, and a lock on it goes with its holder.
// A claim that leaves plenty, half of the shared room for itself and its
// margin so that a second such claim fits beside it, holds the lock shared
// for its load: such loads never wait for each other. A claim that does not
// leave plenty waits for the lock exclusively, until every load before it
// has ended (its memory touched or given back), and then counts the room
// again. A claim waits no longer than kTurnWait: while another load
// holds its turn longer (one that hangs, or reads a file of gigabytes), the
// claim fails with "Another program is loading a picture into the same
// memory", and its program does not hang with the other. The turn is held
// until the load ends. A load inside a load shares the outer load's turn.
// The pictures of the window description, the program's own and small, are
// claimed without a turn.
// When the folder cannot be opened (no control group file system), loads
// take no turns.
//
// What the policy cannot prevent: a process of the group that allocates
// without taking turns (another program), and a limit lowered in the middle
// of a load; both may still get a process of the group ended by the kernel.

// A claim leaves this much of the room free.
inline constexpr qint64 kMargin = qint64(16) << 20;

// The longest that a load waits for its turn, in milliseconds.
inline constexpr int kTurnWait = 5000;

// Claims the memory of an allocation of this many bytes for the current load
// and returns what is left of the room besides it and the margin
// (kNoMemoryLimit when nothing limits the process). Within a load, may wait
// for the load's turn, at most kTurnWait. Fails with EOutOfMemory and
// the message when the allocation does not fit, with EMemoryBusy when the
// turn did not come in time.
qint64 ClaimRoom(qint64 bytes, const QString &outOfMemory);

// The turn of one load at the memory: made at the start of a load, given up
// when it goes. It is had at the load's first claim and held until the load
// ends. Turns are made on the GUI thread only.
class MemoryTurn
{
public:
    MemoryTurn();
    ~MemoryTurn();
    MemoryTurn(const MemoryTurn &) = delete;
    MemoryTurn &operator=(const MemoryTurn &) = delete;

    enum class Hold { None, Shared, Exclusive };
    // The hold of the current load's turn; None outside of a load.
    static Hold CurrentHold();

    // Waits until the turn is held at least as wanted on the folder's lock,
    // at most kTurnWait: false when another load held it all that while. The
    // folder of the first wait stays the turn's.
    bool WaitForHold(Hold wanted, const QByteArray &folder);

private:
    bool m_outermost;
    int m_fd = -1;
    Hold m_hold = Hold::None;
    bool m_withoutLock = false;
};

#endif
