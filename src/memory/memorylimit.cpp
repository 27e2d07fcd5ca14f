#include "memory/memorylimit.h"

#include "base/systemread.h"

#include <QByteArray>
#include <QByteArrayList>
#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>

namespace {

// An open file descriptor, closed when it goes.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The text of a small file of the system; empty when it cannot be read. Reads
// no more than a megabyte, which is far more than any of these files holds.
QByteArray ReadSystemFile(const QByteArray &path)
{
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        return QByteArray();
    constexpr qsizetype limit = qsizetype(1) << 20;
    QByteArray text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t got = ReadSome(file.Get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, qsizetype(got));
    }
    return text;
}

std::optional<qint64> Number(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// The value in bytes of a "Name:   123 kB" line, as in meminfo and status.
std::optional<qint64> KibField(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(name) || line.size() <= name.size() || line[name.size()] != ':')
            continue;
        const QByteArrayList parts = line.mid(name.size() + 1).simplified().split(' ');
        const std::optional<qint64> kib = Number(parts.value(0));
        if (!kib || parts.value(1) != "kB" || *kib > std::numeric_limits<qint64>::max() / 1024)
            return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

// The value of a "name 123" line of a control group's memory.stat.
std::optional<qint64> StatField(const QByteArray &stat, const QByteArray &name)
{
    for (const QByteArray &line : stat.split('\n')) {
        const QByteArrayList parts = line.simplified().split(' ');
        if (parts.size() == 2 && parts[0] == name)
            return Number(parts[1]);
    }
    return std::nullopt;
}

// The soft limit of a line of proc/self/limits ("Max data size  unlimited
// unlimited  bytes"); nothing when it is unlimited or missing.
std::optional<qint64> SoftLimit(const QByteArray &limits, const QByteArray &name)
{
    for (const QByteArray &line : limits.split('\n')) {
        if (line.startsWith(name))
            return Number(line.mid(name.size()).simplified().split(' ').value(0));
    }
    return std::nullopt;
}

// A field of mountinfo with its octal escapes (\040 for a space) undone.
QByteArray Unescape(const QByteArray &field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text.append(char(code));
                i += 3;
                continue;
            }
        }
        text.append(field[i]);
    }
    return text;
}

// What the kernel takes back from a group before it fails a charge, from its
// memory.stat: the pages of the file lists, active and inactive, less those
// that must first be written back. Those lists also hold pages that a
// process has freed lazily, and such a page that has been written again
// stays there, though it is no longer reclaimable, until the kernel next
// looks at it; so no more than the page cache counts (file less shmem, which
// lies on the lists of anonymous memory). In v1 the total_ values, which
// count the groups below as well.
qint64 Reclaimable(const QByteArray &stat, bool v2)
{
    const char *const names[] = {v2 ? "active_file" : "total_active_file",
                                 v2 ? "inactive_file" : "total_inactive_file",
                                 v2 ? "file_dirty" : "total_dirty",
                                 v2 ? "file_writeback" : "total_writeback",
                                 v2 ? "file" : "total_cache",
                                 v2 ? "shmem" : "total_shmem"};
    qint64 values[6];
    for (int i = 0; i < 6; ++i)
        values[i] = std::min<qint64>(StatField(stat, names[i]).value_or(0), qint64(1) << 60);
    qint64 lists = values[0] + values[1];
    if (StatField(stat, names[4]))
        lists = std::min(lists, values[4] - values[5]);
    return std::max<qint64>(0, lists - values[2] - values[3]);
}

// The machine's available memory, less what its estimate counts of lazily
// freed pages: the file lists beyond the page cache (Cached and Buffers,
// less Shmem), for the same reason as in a group.
std::optional<qint64> Available(const QByteArray &meminfo)
{
    const std::optional<qint64> available = KibField(meminfo, "MemAvailable");
    if (!available)
        return std::nullopt;
    const std::optional<qint64> fields[] = {
        KibField(meminfo, "Active(file)"), KibField(meminfo, "Inactive(file)"),
        KibField(meminfo, "Cached"), KibField(meminfo, "Buffers"), KibField(meminfo, "Shmem")};
    for (const std::optional<qint64> &field : fields) {
        if (!field)
            return available;
    }
    const qint64 lazy = *fields[0] + *fields[1] - (*fields[2] + *fields[3] - *fields[4]);
    return std::max<qint64>(0, *available - std::max<qint64>(0, lazy));
}

// Where a version of the memory controller is mounted and which group of its
// tree the process is in.
struct Hierarchy
{
    QByteArray mountPoint; // as the system names it, without the root
    QByteArray group;      // relative to the mount point, "" for its top
};

// The process's group in the hierarchy that has the memory controller: the
// v2 one (hierarchy 0, no controllers named) or the v1 one that names
// "memory".
std::optional<QByteArray> GroupPath(const QByteArray &cgroup, bool v2)
{
    for (const QByteArray &line : cgroup.split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const bool match = v2 ? line.left(first) == "0" && controllers.isEmpty()
                              : controllers.split(',').contains("memory");
        if (match)
            return line.mid(second + 1);
    }
    return std::nullopt;
}

std::optional<Hierarchy> FindHierarchy(const QByteArray &cgroup, const QByteArray &mountinfo,
                                       bool v2)
{
    const std::optional<QByteArray> path = GroupPath(cgroup, v2);
    if (!path)
        return std::nullopt;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QByteArrayList fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (separator < 5 || separator + 3 >= fields.size())
            continue;
        const QByteArray &type = fields[separator + 1];
        const bool match =
            v2 ? type == "cgroup2"
               : type == "cgroup" && fields[separator + 3].trimmed().split(',').contains("memory");
        if (!match)
            continue;
        // The mount shows the tree from its root on; a group outside of it
        // cannot be seen through this mount.
        QByteArray root = Unescape(fields[3]);
        if (root.endsWith('/'))
            root.chop(1);
        if (*path != root && !path->startsWith(root + '/'))
            continue;
        return Hierarchy{Unescape(fields[4]), path->mid(root.size())};
    }
    return std::nullopt;
}

// The room that the kernel leaves a process, and whose it is.
struct Level
{
    qint64 bytes;
    QByteArray folder; // the control group's folder, below the root
};

// The least room left under the limits of the group and of every group above
// it up to the top of the mount: each limit less the group's usage, the usage
// less what the kernel takes back before it fails a charge (Reclaimable). In
// v2 the limit is the lower of memory.max and memory.high: above memory.high
// the kernel throttles the group's processes instead of failing a charge, so
// a load that went past it would hang rather than fail.
std::optional<Level> GroupRoom(const QString &root, const Hierarchy &hierarchy, bool v2)
{
    const QByteArray usageName = v2 ? "memory.current" : "memory.usage_in_bytes";
    QByteArrayList steps = hierarchy.group.split('/');
    steps.removeAll(QByteArray());
    std::optional<Level> least;
    for (qsizetype depth = steps.size(); depth >= 0; --depth) {
        QByteArray folder = root.toLocal8Bit() + hierarchy.mountPoint;
        for (qsizetype i = 0; i < depth; ++i)
            folder += '/' + steps[i];
        std::optional<qint64> limit; // "max", or a group without a limit of its own
        for (const char *name : v2 ? QByteArrayList{"memory.max", "memory.high"}
                                   : QByteArrayList{"memory.limit_in_bytes"}) {
            if (const std::optional<qint64> bytes = Number(ReadSystemFile(folder + '/' + name)))
                limit = limit ? std::min(*limit, *bytes) : *bytes;
        }
        if (!limit)
            continue;
        const qint64 usage = Number(ReadSystemFile(folder + '/' + usageName)).value_or(0);
        const qint64 inUse =
            std::max<qint64>(0, usage - Reclaimable(ReadSystemFile(folder + "/memory.stat"), v2));
        const qint64 room = std::max<qint64>(0, *limit - inUse);
        if (!least || room < least->bytes)
            least = Level{room, folder};
    }
    return least;
}

} // namespace

std::optional<qint64> MemoryRoom()
{
    return MemoryRoom(QString());
}

std::optional<qint64> MemoryRoom(const QString &root)
{
    const std::optional<RoomOfProcess> room = RoomOfProcessBelow(root);
    if (!room)
        return std::nullopt;
    return room->bytes;
}

std::optional<RoomOfProcess> RoomOfProcessBelow(const QString &root)
{
    const QByteArray proc = root.toLocal8Bit() + "/proc/";
    std::optional<Level> shared;
    const auto share = [&shared](const std::optional<Level> &level) {
        if (level && (!shared || level->bytes < shared->bytes))
            shared = level;
    };

    const QByteArray cgroup = ReadSystemFile(proc + "self/cgroup");
    const QByteArray mountinfo = ReadSystemFile(proc + "self/mountinfo");
    // The machine's memory is everybody's: its folder is the top of the
    // hierarchy that has the memory controller (v1 where it is mounted).
    QByteArray machineFolder;
    for (const bool v2 : {true, false}) {
        if (const std::optional<Hierarchy> hierarchy = FindHierarchy(cgroup, mountinfo, v2)) {
            machineFolder = root.toLocal8Bit() + hierarchy->mountPoint;
            share(GroupRoom(root, *hierarchy, v2));
        }
    }
    if (const std::optional<qint64> available = Available(ReadSystemFile(proc + "meminfo"))) {
        // A group whose limit leaves no more than the machine has stays the
        // one whose room it is.
        if (!shared || *available < shared->bytes)
            shared = Level{*available, machineFolder};
    }

    std::optional<qint64> own;
    const QByteArray limits = ReadSystemFile(proc + "self/limits");
    const QByteArray status = ReadSystemFile(proc + "self/status");
    const std::pair<const char *, const char *> bounds[] = {{"Max address space", "VmSize"},
                                                            {"Max data size", "VmData"}};
    for (const auto &[limitName, usageName] : bounds) {
        if (const std::optional<qint64> limit = SoftLimit(limits, limitName)) {
            const qint64 left =
                std::max<qint64>(0, *limit - KibField(status, usageName).value_or(0));
            own = own ? std::min(*own, left) : left;
        }
    }
    if (!shared && !own)
        return std::nullopt;
    RoomOfProcess room;
    room.shared = shared ? shared->bytes : kNoMemoryLimit;
    room.bytes = std::min(room.shared, own.value_or(kNoMemoryLimit));
    if (shared)
        room.sharedFolder = shared->folder;
    return room;
}
