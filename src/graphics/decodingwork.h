#ifndef DECODINGWORK_H
#define DECODINGWORK_H

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

// The work of decoding a JPEG file, and the most that a file may ask for, in
// two counts that each have their budget:
// - the blocks of 8 x 8 coefficients that its scans cover: a progressive
//   file passes over the blocks once per scan, so a small file made of
//   thousands of scans that each cover every block of a large frame can keep
//   the decoder busy for minutes; no real encoder writes such a file;
// - the coded work: what the entropy-coded data of its scans can cost, the
//   lesser of what the coefficient positions of the scan's band cost with
//   its Huffman tables (long codes cost more) and what its bytes cost, and
//   its restart markers. Dense data repeated scan after scan, or coded with
//   long codes, costs far more than the same blocks covered sparsely.
//
// The decoding work policy: before the first scan of a file is decoded, the
// decoder counts the work of all its scans (WithinBudget, which sees every
// scan that the library will read) and refuses the file with "JPEG error"
// when it asks for more than either budget: ten passes over the frame's
// blocks and the set-up of 64 scans, or for a small frame an allowance of
// about a million blocks (Budget); and for the coded work a little more
// than the costliest file of a real encoder for the frame asks for
// (CodedBudget; the measurements are in docs/decoding-work.md). The progress
// monitor checks the block budget while decoding, as a second line.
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

// The coded work that a file of this frame may ask for (the frame header
// read).
std::int64_t CodedBudget(const jpeg_decompress_struct &info);

// The coded work of the scan whose header the library has read last and of
// all that follow it, data holding the rest of the file from where the
// library stands. Counting stops once it exceeds limit.
std::int64_t CodedWork(const jpeg_decompress_struct &info, const unsigned char *data,
                       std::size_t size, std::int64_t limit);

// Whether a file asks for no more than its budgets: the work of the scan whose
// header the library has read first and of all that follow it, data holding
// the rest of the file from where the library stands.
bool WithinBudget(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size);

} // namespace DecodingWork

#endif
