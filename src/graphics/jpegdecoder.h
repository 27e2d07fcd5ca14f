#ifndef JPEGDECODER_H
#define JPEGDECODER_H

#include <QImage>
#include <cstddef>

// Decodes JPEG data at full size with the library's default settings straight
// into an opaque 32-bit image. Every fatal error of the library fails with
// Exception "JPEG error"; its warnings are ignored. A picture whose pixel
// memory cannot be had fails with EOutOfMemory, and so does one whose
// decoder buffers (the whole coefficient store of a progressive picture among
// them) do not fit in the memory left beside its pixels.
QImage DecodeJpeg(const unsigned char *data, std::size_t size);

// JPEG data begins with the start-of-image marker FF D8, and with nothing
// else: the decoder refuses any other start, and takes what follows the
// marker for the rest of the data, so the marker alone tells JPEG data.

// Whether the bytes begin with the whole start-of-image marker: the contents
// of a file are JPEG data.
bool IsJpegStart(const unsigned char *start, std::size_t size);

// Fails with Exception "JPEG error" when the first bytes of a file (size of
// them, fewer for a shorter file) are not the start of the marker, which the
// decoder would refuse.
void CheckJpegStart(const unsigned char *start, std::size_t size);

#endif
