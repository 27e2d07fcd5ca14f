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
//
// The decoding work policy: before the first scan of a progressive file is
// decoded, the decoder counts the work of all its scans (FollowingScans,
// which sees every scan that the library will read) and refuses the file
// with "JPEG error" when it asks for more than Budget: ten passes over the
// frame's blocks and the set-up of 64 scans, or for a small frame an
// allowance of about a million blocks. The progress monitor checks the same
// budget while decoding, as a second line.
namespace DecodingWork {

// The work that a file of this frame may ask for (the frame header read).
std::int64_t Budget(const jpeg_decompress_struct &info);

// The work of the scan whose header the library has read last.
std::int64_t CurrentScan(const jpeg_decompress_struct &info);

// The work of the scans that the library goes on to read after the scan
// whose header it has just read, data holding the rest of the file from
// where the library stands. The markers are followed as the library's marker
// reader finds them, its recovery at bad restart markers included, and the
// entropy-coded data is skipped, not decoded, so every scan that the library
// would take in is counted, up to the end of the picture or a marker on which
// the library fails. Counting stops once it exceeds limit.
std::int64_t FollowingScans(const jpeg_decompress_struct &info, const unsigned char *data,
                            std::size_t size, std::int64_t limit);

// Whether a file asks for no more than its budget: the work of the scan whose
// header the library has read first and of all that follow it, data holding
// the rest of the file from where the library stands.
bool WithinBudget(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size);

} // namespace DecodingWork

#endif
