#ifndef DECODINGWORK_H
#define DECODINGWORK_H

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

// The decoding work that a JPEG file may ask for. A file whose scans pass over
// its blocks many times, or whose coded data is far denser than any real
// encoder writes, could keep the decoder busy for minutes; the decoder refuses
// it with "JPEG error" before its first scan is decoded. The rule, its terms
// and what they were measured against are in docs/decoding-work.md.
namespace DecodingWork {

// The bytes that the library may read of a file before its first scan's
// header, besides the contents of the segments that it passes over.
constexpr std::size_t kHeaderBytes = std::size_t(256) << 10;

// Whether a file asks for no more work than its frame allows: info as
// jpeg_read_header leaves it (the frame and the first scan's header read),
// data the rest of the file from where the library stands.
bool WithinBudget(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size);

// The larger of the shares of the bytes and of the work that the file takes
// of what its frame allows: 1 or less when it is within the budget. The count
// stops once over unless whole is asked for.
double WorkShare(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size,
                 bool whole = false);

} // namespace DecodingWork

#endif
