/*
 * Weighs a requested size against the room the system reports; small requests pass without asking.
 */
#include "memory/memorypolicy.h"

#include "memory/memorylimit.h"
#include "memory/picturememory.h"

bool RoomFor(qint64 bytes)
{
    return bytes < kLargeAllocation || bytes <= MemoryRoom().value_or(kNoMemoryLimit);
}

std::optional<qint64> RoomForPicture(qint64 bytes)
{
    if (bytes < kLargeAllocation)
        return kNoMemoryLimit;
    const std::optional<qint64> room = MemoryRoom();
    if (!room)
        return kNoMemoryLimit;
    const qint64 ours = *room + qint64(PictureMemory::HeldSpareBytes());
    if (bytes > ours)
        return std::nullopt;
    // A picture exactly as large as the room passes and leaves 0.
    return ours - bytes;
}
