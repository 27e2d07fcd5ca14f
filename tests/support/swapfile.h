#ifndef SWAPFILE_H
#define SWAPFILE_H

#include "support/tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <sys/swap.h>
#include <unistd.h>

// The bytes of the process's memory (by default the caller's) in swap; -1 when the system does not
// say.
inline qint64 SwappedBytes(const QString &pid = QStringLiteral("self"))
{
    const QByteArray name = "VmSwap";
    QFile proc(QStringLiteral("/proc/%1/status").arg(pid));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : proc.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// A swap file switched on for the while; switched off and removed when the
// object goes, also when the test fails on the way.
class SwapFile
{
public:
    SwapFile(const QString &path, qint64 bytes) : m_path(QFile::encodeName(path))
    {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = QStringLiteral("cannot create %1: %2").arg(path, qt_error_string(errno));
            return;
        }
        m_created = true;
        const int allocated = ::posix_fallocate(fd, 0, bytes);
        ::close(fd);
        if (allocated != 0) {
            m_error =
                QStringLiteral("cannot allocate %1: %2").arg(path, qt_error_string(allocated));
            return;
        }
        QString mkswap = QStandardPaths::findExecutable(
            QStringLiteral("mkswap"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        const ToolRun made = RunTool(mkswap.isEmpty() ? QStringLiteral("mkswap") : mkswap, {path});
        if (!made.ok()) {
            m_error =
                QStringLiteral("mkswap %1: %2").arg(path, QString::fromLocal8Bit(made.output));
            return;
        }
        if (::swapon(m_path.constData(), 0) != 0) {
            m_error = QStringLiteral("swapon %1: %2").arg(path, qt_error_string(errno));
            return;
        }
        m_on = true;
    }
    ~SwapFile()
    {
        if (m_on)
            ::swapoff(m_path.constData());
        if (m_created)
            ::unlink(m_path.constData());
    }
    SwapFile(const SwapFile &) = delete;
    SwapFile &operator=(const SwapFile &) = delete;
    // Empty when the swap file is on.
    const QString &Error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_created = false;
    bool m_on = false;
    QString m_error;
};

// The swap files that a run which ended on the way (a crash, a timeout) left
// on, in folders whose path starts so: switched off and removed.
inline void RemoveLeftSwapFiles(const QString &prefix)
{
    QFile swaps(QStringLiteral("/proc/swaps"));
    if (!swaps.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : swaps.readAll().split('\n')) {
        const QString path = QFile::decodeName(line.left(line.indexOf(' ')));
        if (!path.startsWith(prefix) || !path.endsWith(QStringLiteral("/swapfile")))
            continue;
        if (::swapoff(QFile::encodeName(path).constData()) == 0) {
            QFile::remove(path);
            QDir().rmdir(QFileInfo(path).path());
        }
    }
}

#endif
