#ifndef PICTUREMEMORY_H
#define PICTUREMEMORY_H

#include <QImage>
#include <cstddef>

// Pixel memory for pictures, each mapped whole, a large one in huge pages
// where the system offers them. When the last copy of a picture goes, its
// memory is kept as the one spare, and the next picture that fits in it is
// decoded into it instead of into fresh pages, which the kernel would first
// have to clear; the pages of a large spare the system may take back whenever
// it needs them (MADV_FREE). Of two candidates the larger is kept and the
// other given back; nothing else is held.
namespace PictureMemory {

// The bytes of the spare that is held now; 0 when there is none.
std::size_t SpareBytes();

// An image of width x height opaque 32-bit pixels (uninitialised) in mapped
// memory: the spare when the picture fits in it, otherwise fresh memory, the
// spare given back first. Null when the memory cannot be mapped.
QImage MapPicture(int width, int height);

} // namespace PictureMemory

#endif
