#ifndef MEMORYGROUP_H
#define MEMORYGROUP_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <memory>

// The machine's memory in bytes; 0 when the system does not say.
inline qint64 MemTotal()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemTotal:"))
            return line.mid(9).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// A memory control group of its own below the test's, removed when the
// object goes (after the programs in it have ended).
class MemoryGroup
{
public:
    explicit MemoryGroup(const QString &path) : m_path(path) {}
    ~MemoryGroup() { QDir().rmdir(m_path); }
    MemoryGroup(const MemoryGroup &) = delete;
    MemoryGroup &operator=(const MemoryGroup &) = delete;
    // Moves a process into the group.
    bool Add(qint64 pid) const;
    // The group's folder.
    QString Path() const { return m_path; }
    // One of the group's files, such as memory.stat.
    QString File(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    // A number of the group: the first one of a file such as
    // memory.usage_in_bytes, or with a name the value of that line of
    // memory.stat; -1 when there is none.
    qint64 Value(const QString &file, const QByteArray &name = QByteArray()) const;
    // Whether the group is one of the unified hierarchy (cgroup v2).
    bool IsV2() const { return QFile::exists(File(QStringLiteral("memory.current"))); }
    // The file through which a process moves itself in (by writing "0").
    QByteArray ProcsFile() const
    {
        return QFile::encodeName(m_path + QStringLiteral("/cgroup.procs"));
    }
    // The same file of the group above, to which a process goes back.
    QString ParentProcsFile() const
    {
        return QFileInfo(m_path).path() + QStringLiteral("/cgroup.procs");
    }

private:
    QString m_path;
};

inline bool WriteText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

// The calling process in a group for the while; back in the group above when
// the object goes, so that the group can be removed.
class Membership
{
public:
    explicit Membership(const MemoryGroup &group)
        : m_home(group.ParentProcsFile()),
          m_joined(WriteText(QString::fromLocal8Bit(group.ProcsFile()), "0"))
    {
    }
    ~Membership()
    {
        if (m_joined)
            WriteText(m_home, "0");
    }
    Membership(const Membership &) = delete;
    Membership &operator=(const Membership &) = delete;
    bool Joined() const { return m_joined; }

private:
    QString m_home;
    bool m_joined;
};

// A group with a memory limit below the test's own; null when none can be
// made here (no control group file system, no right to write it).
inline std::unique_ptr<MemoryGroup> MakeGroup(qint64 limit)
{
    // The test's own group, in the usual places of the two versions.
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    if (!cgroup.open(QIODevice::ReadOnly))
        return nullptr;
    const QString name = QStringLiteral("helmo-test-%1").arg(QCoreApplication::applicationPid());
    for (const QByteArray &line : cgroup.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const bool v2 = parts[0] == "0" && parts[1].isEmpty();
        if (!v2 && !parts[1].split(',').contains("memory"))
            continue;
        const QString folder =
            (v2 ? QStringLiteral("/sys/fs/cgroup") : QStringLiteral("/sys/fs/cgroup/memory")) +
            QString::fromUtf8(parts.mid(2).join(':')) + QLatin1Char('/') + name;
        if (!QDir().mkdir(folder))
            continue;
        auto group = std::make_unique<MemoryGroup>(folder);
        // A group of the memory controller comes with its files; a plain
        // folder does not.
        const QString limitFile =
            folder + QLatin1Char('/') + (v2 ? "memory.max" : "memory.limit_in_bytes");
        if (QFile::exists(limitFile) && WriteText(limitFile, QByteArray::number(limit)))
            return group;
    }
    return nullptr;
}

inline qint64 MemoryGroup::Value(const QString &file, const QByteArray &name) const
{
    QFile text(File(file));
    if (!text.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : text.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (name.isEmpty() || (parts.size() == 2 && parts[0] == name))
            return parts.value(name.isEmpty() ? 0 : 1).trimmed().toLongLong();
    }
    return -1;
}

inline bool MemoryGroup::Add(qint64 pid) const
{
    return WriteText(m_path + QStringLiteral("/cgroup.procs"), QByteArray::number(pid));
}

#endif
