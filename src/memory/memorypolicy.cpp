#include "memory/memorypolicy.h"

#include "memory/memorylimit.h"
#include "memory/picturememory.h"

namespace {

// The room of the policy; nothing when nothing limits the process.
std::optional<qint64> Room()
{
    const std::optional<qint64> room = MemoryRoom();
    if (!room)
        return std::nullopt;
    return *room - qint64(PictureMemory::CountedAsFreeBytes());
}

} // namespace

bool RoomFor(qint64 bytes)
{
    return bytes < kLargeAllocation || bytes <= Room().value_or(kNoMemoryLimit);
}

std::optional<qint64> RoomForPicture(qint64 bytes)
{
    if (bytes < kLargeAllocation)
        return kNoMemoryLimit;
    const std::optional<qint64> room = Room();
    if (!room)
        return kNoMemoryLimit;
    if (bytes > *room)
        return std::nullopt;
    return *room - bytes;
}
