#ifndef DECODINGWORK_H
#define DECODINGWORK_H

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

// The work of decoding a JPEG file, counted in blocks of 8 x 8 coefficients
// that a scan covers, and the most that a file may ask for. A progressive
// file passes over the blocks once per scan, so a small file made of
// thousands of scans that each cover every block of a large frame can keep
// the decoder busy for minutes; no real encoder writes such a file.
namespace DecodingWork {

// The work that a file of this frame may ask for (the frame header read).
std::int64_t Budget(const jpeg_decompress_struct &info);

// The work of the scan whose header the library has read last.
std::int64_t CurrentScan(const jpeg_decompress_struct &info);

// The work of the scans whose headers follow in the rest of the data, from
// where the library stands after the first scan header up to the end of the
// picture: their entropy-coded data is skipped, not decoded. Counting stops
// once it exceeds limit.
std::int64_t FollowingScans(const jpeg_decompress_struct &info, const unsigned char *data,
                            std::size_t size, std::int64_t limit);

} // namespace DecodingWork

#endif
