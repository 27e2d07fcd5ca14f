#include "memory/memorypolicy.h"

#include "memory/memorylimit.h"
#include "memory/picturememory.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

MemoryTurn *g_currentTurn = nullptr;

// Whether the allocation may be asked for: a large one waits for the turn
// first.
bool TakeTurn(qint64 bytes)
{
    return bytes < kLargeAllocation || !g_currentTurn || g_currentTurn->Take();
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
    if (!TakeTurn(bytes))
        return false;
    return bytes < kLargeAllocation || bytes <= Room().value_or(kNoMemoryLimit);
}

std::optional<qint64> RoomForPicture(qint64 bytes)
{
    if (!TakeTurn(bytes))
        return std::nullopt;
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

bool MemoryTurn::Take()
{
    if (m_state != State::Waiting)
        return m_state != State::Refused;
    m_state = State::Without;
    // Not through a link, and only a plain file of the user's own: a file
    // that another user made could be locked for good.
    const int fd =
        ::open(LockPath().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return true;
    }
    // Asked again and again rather than waited for, so that a load that
    // hangs with the lock keeps the others waiting no longer than the bound.
    const QDeadlineTimer deadline(kTurnWait);
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 &&
           (errno == EWOULDBLOCK || errno == EINTR) && !deadline.hasExpired()) {
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    if (locked == 0) {
        m_fd = fd;
        m_state = State::Held;
        return true;
    }
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    ::close(fd);
    if (!busy)
        return true; // a file that takes no lock
    m_state = State::Refused;
    return false;
}
