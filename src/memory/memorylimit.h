#ifndef MEMORYLIMIT_H
#define MEMORYLIMIT_H

#include <QString>
#include <QtGlobal>
#include <limits>

// How much memory the process can still be given, as the system tells it
// (the room of the memory policy, memorypolicy.h).

// Nothing limits the process, as far as the system says.
inline constexpr qint64 kNoMemoryLimit = std::numeric_limits<qint64>::max();

// The bytes that the process can still be given: the least of the machine's
// available memory (MemAvailable), the room left under the memory limit of
// its control group and of every group above it (the limit, cgroup v2
// memory.max or v1 memory.limit_in_bytes, minus the working set: the usage,
// memory.current or memory.usage_in_bytes, less the inactive file pages of
// memory.stat, inactive_file or total_inactive_file, which the kernel
// reclaims first), and
// the room left under its address-space and data-size limits (RLIMIT_AS,
// RLIMIT_DATA). kNoMemoryLimit when no source gives a limit.
qint64 MemoryRoom();

// The same, read from the files of a system below root, where the running
// system's root is empty: proc/meminfo, proc/self/status, proc/self/limits,
// proc/self/cgroup, proc/self/mountinfo and the control groups' own files
// below their mount points.
qint64 MemoryRoom(const QString &root);

#endif
