#ifndef MEMORYLIMIT_H
#define MEMORYLIMIT_H

#include <QString>
#include <QtGlobal>
#include <optional>

// How much memory the process can still be given, as the system tells it:
// the room of the memory policy, whose header (memorypolicy.h) states how it
// is counted.

// The bytes that the process can still be given, counted from the sources
// that memorypolicy.h names. Nothing when no source gives a limit.
std::optional<qint64> MemoryRoom();

// The same, read from the files of a system below root, where the running
// system's root is empty: proc/meminfo, proc/self/status, proc/self/limits,
// proc/self/cgroup, proc/self/mountinfo and the control groups' own files
// below their mount points.
std::optional<qint64> MemoryRoom(const QString &root);

#endif
