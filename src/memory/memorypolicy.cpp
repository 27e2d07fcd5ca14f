#include "memory/memorypolicy.h"

#include "base/exception.h"
#include "memory/picturememory.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace {

// The outermost turn, that of the current load; null outside of a load.
MemoryTurn *g_turn = nullptr;

qint64 SaturatedSum(qint64 a, qint64 b)
{
    return a > kNoMemoryLimit - b ? kNoMemoryLimit : a + b;
}

// The room of the policy, the process's own spare in it; nothing when
// nothing limits the process.
std::optional<RoomOfProcess> Room()
{
    std::optional<RoomOfProcess> room = RoomOfProcessBelow(QString());
    if (!room)
        return std::nullopt;
    const qint64 spare = qint64(PictureMemory::SpareResidentBytes());
    room->bytes = SaturatedSum(room->bytes, spare);
    room->shared = SaturatedSum(room->shared, spare);
    return room;
}

// Whether the claim and its margin take no more than half of the shared
// room, so that another such claim fits beside it.
bool LeavesPlenty(const RoomOfProcess &room, qint64 bytes)
{
    return bytes <= room.shared / 2 - kMargin;
}

} // namespace

qint64 ClaimRoom(qint64 bytes, const QString &outOfMemory)
{
    std::optional<RoomOfProcess> room = Room();
    if (room && g_turn && MemoryTurn::CurrentHold() != MemoryTurn::Hold::Exclusive) {
        const bool plenty = LeavesPlenty(*room, bytes);
        if (!g_turn->WaitForHold(plenty ? MemoryTurn::Hold::Shared : MemoryTurn::Hold::Exclusive,
                                 room->sharedFolder)) {
            throw EMemoryBusy(
                QStringLiteral("Another program is loading a picture into the same memory"));
        }
        // The loads before this one have ended: their memory is counted now.
        if (!plenty)
            room = Room();
    }
    if (!room || room->bytes == kNoMemoryLimit)
        return kNoMemoryLimit;
    if (bytes > room->bytes - kMargin)
        throw EOutOfMemory(outOfMemory);
    return room->bytes - kMargin - bytes;
}

MemoryTurn::MemoryTurn() : m_outermost(g_turn == nullptr)
{
    if (m_outermost)
        g_turn = this;
}

MemoryTurn::~MemoryTurn()
{
    if (!m_outermost)
        return;
    g_turn = nullptr;
    // A spare that the room could not hold again besides the margin goes
    // back before the next load of the group counts the room.
    if (const std::size_t spare = PictureMemory::SpareBytes(); spare > 0) {
        const std::optional<qint64> room = MemoryRoom();
        if (room && *room < SaturatedSum(qint64(spare), kMargin))
            PictureMemory::GiveBackSpare();
    }
    if (m_fd >= 0)
        ::close(m_fd); // gives up the lock
}

MemoryTurn::Hold MemoryTurn::CurrentHold()
{
    return g_turn ? g_turn->m_hold : Hold::None;
}

bool MemoryTurn::WaitForHold(Hold wanted, const QByteArray &folder)
{
    if (!m_outermost)
        return g_turn->WaitForHold(wanted, folder);
    if (m_withoutLock || m_hold == Hold::Exclusive || m_hold == wanted)
        return true;
    if (m_fd < 0) {
        if (!folder.isEmpty())
            m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) {
            m_withoutLock = true;
            return true;
        }
    }
    // Asked again and again rather than waited for, so that a load that
    // hangs with the lock keeps the others waiting no longer than the bound.
    // (Going from shared to exclusive, a refused ask has given up the shared
    // hold: the memory claimed under it is touched by then.)
    const QDeadlineTimer deadline(kTurnWait);
    const int operation = (wanted == Hold::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        if (::flock(m_fd, operation) == 0) {
            m_hold = wanted;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_withoutLock = true; // a folder that takes no lock
            return true;
        }
        m_hold = Hold::None;
        if (deadline.hasExpired())
            return false;
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}
