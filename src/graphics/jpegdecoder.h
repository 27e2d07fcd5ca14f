#ifndef JPEGDECODER_H
#define JPEGDECODER_H

#include <QImage>
#include <cstddef>

// Decodes JPEG data at full size with the library's default settings straight
// into an opaque 32-bit image. Every fatal error of the library fails with
// Exception "JPEG error"; its warnings are ignored. A picture whose pixel
// memory cannot be had fails with EOutOfMemory.
QImage DecodeJpeg(const unsigned char *data, std::size_t size);

// Fails with Exception "JPEG error" when the first bytes of a file (size of
// them, fewer for a shorter file) are not the start of JPEG data, the
// start-of-image marker FF D8, which the decoder would refuse.
void CheckJpegStart(const unsigned char *start, std::size_t size);

#endif
