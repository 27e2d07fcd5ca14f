#ifndef PICTUREMEMORY_H
#define PICTUREMEMORY_H

#include <QImage>
#include <cstddef>

// Pixel memory for pictures, each mapped whole, a large one in huge pages
// where the system offers them. When the last copy of a picture goes, its
// memory is kept as the one spare (a large one freed lazily), and the next
// picture that fits in it, while the system has left it the pages that the
// picture uses, is decoded into it instead of into fresh pages; of two
// candidates the larger is kept. How the spare is counted:
// memorypolicy.h.
namespace PictureMemory {

// The bytes of the spare that is held now; 0 when there is none.
std::size_t SpareBytes();

// The bytes of the spare's pages that are in memory: those that the system
// has not taken back.
std::size_t SpareResidentBytes();

// Gives the spare back to the system, if one is held.
void GiveBackSpare();

// An image of width x height opaque 32-bit pixels (uninitialised) in mapped
// memory: the spare when the picture fits in it, otherwise fresh memory, the
// spare given back first. Null when the memory cannot be mapped.
QImage MapPicture(int width, int height);

} // namespace PictureMemory

#endif
