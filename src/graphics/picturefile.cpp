#include "graphics/picturefile.h"

#include "base/exception.h"
#include "base/systemread.h"
#include "memory/memorypolicy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

PictureFile::PictureFile(const QString &fileName)
{
    const QByteArray name = SystemFileName(fileName);
    // Not blocking: a named pipe must not stall the open.
    do {
        m_fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (m_fd < 0 && errno == EINTR);

    if (m_fd >= 0) {
        int locked;
        do {
            locked = ::flock(m_fd, LOCK_SH | LOCK_NB);
        } while (locked < 0 && errno == EINTR);
        // Another process holds an exclusive lock: the open fails. Any other
        // failure of the lock (a file system without locks) is ignored.
        if (locked < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EDEADLK)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    if (m_fd < 0) {
        throw EFOpenError(
            QStringLiteral("Unable to open file \"%1\"").arg(SystemFileNameText(name)));
    }
}

PictureFile::~PictureFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // gives up the lock as well
}

void PictureFile::Read(unsigned char *buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ReadSome(m_fd, buffer + done, count - done);
        if (got <= 0)
            throw EReadError(QStringLiteral("Stream read error"));
        done += std::size_t(got);
    }
}

void PictureFile::ReadStart()
{
    if (m_started)
        return;
    struct stat status;
    if (::fstat(m_fd, &status) < 0)
        throw EReadError(QStringLiteral("Stream read error"));
    // Pipes and devices report no size and so read as empty; a folder
    // reports one but yields no bytes, which is a read error.
    m_size = std::size_t(status.st_size);
    Read(m_start, StartSize());
    m_started = true;
}

void PictureFile::ReadAll()
{
    ReadStart();
    const std::size_t size = m_size;
    if (size == 0)
        return;
    // Reading touches every byte of the buffer: memory that the system only
    // promised would end the process on the way.
    const QString outOfMemory =
        QStringLiteral("Not enough memory to read a file of %1 bytes").arg(size);
    ClaimRoom(qint64(std::min<std::size_t>(size, std::size_t(kNoMemoryLimit))), outOfMemory);
    if (!m_data.Map(size))
        throw EOutOfMemory(outOfMemory);
    std::copy(m_start, m_start + StartSize(), m_data.Data());
    Read(m_data.Data() + StartSize(), size - StartSize());
}
