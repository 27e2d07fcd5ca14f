#ifndef MEMORYLIMIT_H
#define MEMORYLIMIT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <limits>
#include <optional>

// How much memory the process can still be given, as the system tells it:
// the room of the memory policy, whose header (memorypolicy.h) states how it
// is counted.

// Nothing limits the process, as far as the system says.
inline constexpr qint64 kNoMemoryLimit = std::numeric_limits<qint64>::max();

// The room of the process, and the part of it that other processes share.
struct RoomOfProcess
{
    // The least of every source.
    qint64 bytes = kNoMemoryLimit;
    // The least of the machine's and the control groups' rooms, which the
    // processes of the group (of the machine) share; the process's own
    // limits are not in it.
    qint64 shared = kNoMemoryLimit;
    // The folder of the control group whose limit leaves that least room; for
    // the machine, the top of the memory controller's hierarchy. Empty when
    // no control group file system is mounted.
    QByteArray sharedFolder;
};

// The bytes that the process can still be given, counted from the sources
// that memorypolicy.h names. Nothing when no source gives a limit.
std::optional<qint64> MemoryRoom();

// The same, read from the files of a system below root, where the running
// system's root is empty: proc/meminfo, proc/self/status, proc/self/limits,
// proc/self/cgroup, proc/self/mountinfo and the control groups' own files
// below their mount points.
std::optional<qint64> MemoryRoom(const QString &root);

// The room with its shared part and whose that is, read as MemoryRoom(root)
// reads it.
std::optional<RoomOfProcess> RoomOfProcessBelow(const QString &root);

#endif
