#ifndef MEMORYPOLICY_H
#define MEMORYPOLICY_H

#include <QtGlobal>
#include <optional>

// The memory policy of the picture loader.
//
// Memory that the system only promises (it overcommits) ends the process when
// its pages are touched. So before the loader allocates anything large it
// asks here whether the memory is there, and fails with "Not enough memory"
// when it is not:
// - the room: what the process can still be given, the least of the
//   machine's available memory, the room under the limits of its control
//   groups and under its own limits (memorylimit.h);
// - large: from kLargeAllocation on; below it a look at the system costs more
//   than it can save, and the allocation simply goes ahead;
// - the spare: the pixel memory of the last picture that went is kept for the
//   next one (picturememory.h); it counts as room for a picture, as it is
//   either reused or given back first;
// - who asks: the file reader for its read buffer (RoomFor), the decoder for
//   the pixels (RoomForPicture), which also caps the decoder's own buffers
//   at what is left.

// Allocations from this size on ask first.
inline constexpr qint64 kLargeAllocation = qint64(8) << 20;

// Whether a buffer of this many bytes may be allocated now.
bool RoomFor(qint64 bytes);

// Whether the pixels of a picture of this many bytes may be allocated now,
// the spare counted as room. If so, what is left besides for the decoder's
// own buffers (kNoMemoryLimit when nothing limits the process); nothing if
// not.
std::optional<qint64> RoomForPicture(qint64 bytes);

#endif
