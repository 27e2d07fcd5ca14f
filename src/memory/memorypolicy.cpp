#include "memory/memorypolicy.h"

#include "memory/memorylimit.h"
#include "memory/picturememory.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

MemoryTurn *g_currentTurn = nullptr;

void TakeTurn(qint64 bytes)
{
    if (bytes >= kLargeAllocation && g_currentTurn)
        g_currentTurn->Take();
}

// The file that the user's loads lock.
QByteArray LockPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/'))
        return runtime + "/helmo-memory.lock";
    return "/tmp/helmo-memory-" + QByteArray::number(::geteuid()) + ".lock";
}

// The room of the policy; nothing when nothing limits the process.
std::optional<qint64> Room()
{
    const std::optional<qint64> room = MemoryRoom();
    if (!room)
        return std::nullopt;
    return *room + qint64(PictureMemory::SpareResidentBytes());
}

} // namespace

bool RoomFor(qint64 bytes)
{
    TakeTurn(bytes);
    return bytes < kLargeAllocation || bytes <= Room().value_or(kNoMemoryLimit);
}

std::optional<qint64> RoomForPicture(qint64 bytes)
{
    TakeTurn(bytes);
    if (bytes < kLargeAllocation)
        return kNoMemoryLimit;
    const std::optional<qint64> room = Room();
    if (!room)
        return kNoMemoryLimit;
    if (bytes > *room)
        return std::nullopt;
    return *room - bytes;
}

MemoryTurn::MemoryTurn() : m_outer(std::exchange(g_currentTurn, this)) {}

MemoryTurn::~MemoryTurn()
{
    g_currentTurn = m_outer;
    if (m_fd >= 0)
        ::close(m_fd); // gives up the lock
}

void MemoryTurn::Take()
{
    if (std::exchange(m_taken, true))
        return;
    // Not through a link, and only a plain file of the user's own: a file
    // that another user made could be locked for good.
    const int fd =
        ::open(LockPath().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat status;
    int locked = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked < 0 && errno == EINTR);
    }
    if (locked < 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}
