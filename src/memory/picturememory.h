#ifndef PICTUREMEMORY_H
#define PICTUREMEMORY_H

#include <QImage>
#include <cstddef>

// Pixel memory for pictures, each mapped whole, a large one in huge pages
// where the system offers them. When the last copy of a picture goes, its
// memory is kept as the one spare, and the next picture that fits in it is
// decoded into it instead of into fresh pages, which the kernel would first
// have to clear. Of two candidates the larger is kept and the other given
// back; nothing else is held.
//
// The pages of a large spare the system may take back whenever it needs them
// (MADV_FREE): it lists them with the clean file pages, which it reclaims
// first, so the room of the memory policy already counts them. A picture
// written into such a spare stays on that list until the kernel next looks
// at it; once it is decoded (Written), its pages are handed back to the lists
// of the process's own memory (MADV_PAGEOUT, which keeps written pages), so
// that the picture on the screen is not counted as room. Where the system
// cannot do that, a large spare is given back instead of kept.
namespace PictureMemory {

// The bytes of the spare that is held now; 0 when there is none.
std::size_t SpareBytes();

// The bytes of the spare's pages that the process holds and the system does
// not count as reclaimable: the resident pages of a spare kept without lazy
// freeing. 0 for a lazily freed spare and for pages never touched.
std::size_t HeldSpareBytes();

// An image of width x height opaque 32-bit pixels (uninitialised) in mapped
// memory: the spare when the picture fits in it, otherwise fresh memory, the
// spare given back first. Null when the memory cannot be mapped.
QImage MapPicture(int width, int height);

// Tells that every pixel of an image of MapPicture has been written: memory
// reused from a lazily freed spare is listed as the process's own again.
void Written(const QImage &image);

} // namespace PictureMemory

#endif
