#include "graphics/decodingwork.h"

#include <algorithm>
#include <cstdint>

// The rule (docs/decoding-work.md gives the measurements behind each number):
// - up to the first scan's header the library reads at most kHeaderBytes
//   besides the segments that it passes over (JpegDecompressor::ReadHeader
//   holds it to them);
// - the coded data, everything after the first scan's header, may have
//   kBytesPerBlock bytes for every block of the frame's components, a small
//   frame kByteAllowance in all;
// - the scans may pass kPassesPerFile times over those blocks, every scan
//   counting the blocks that the library walks in it and kBlocksPerScan for
//   setting it up, a small frame kPassAllowance in all.
// The library takes in a scan only at an FF DA marker in the data, so every
// FF DA with a scan header that the library would take is counted as a scan:
// no scan can hide behind a marker that the library skips, and none is
// counted short; at most some that the library never reaches are counted.
namespace {

constexpr std::int64_t kBytesPerBlock = 108;
constexpr std::int64_t kByteAllowance = std::int64_t(256) << 10;
constexpr std::int64_t kPassesPerFile = 10;
constexpr std::int64_t kBlocksPerScan = 64;
constexpr std::int64_t kPassAllowance = std::int64_t(1) << 20;

std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

std::int64_t Blocks(const jpeg_component_info &component)
{
    return std::int64_t(component.width_in_blocks) * component.height_in_blocks;
}

// The blocks that the library walks in a scan: one component alone, its own
// blocks; several, the frame's MCUs with blocksPerMcu blocks each.
std::int64_t InterleavedBlocks(const jpeg_decompress_struct &info, std::int64_t blocksPerMcu)
{
    return CeilDiv(info.image_width, std::int64_t(info.max_h_samp_factor) * DCTSIZE) *
           CeilDiv(info.image_height, std::int64_t(info.max_v_samp_factor) * DCTSIZE) *
           blocksPerMcu;
}

// The blocks of the scan whose header (after FF DA) begins at header: for
// each selector the largest component with that id (the library takes a
// component with that id, another one for a selector that the header
// repeats); none when the library would refuse the header.
std::int64_t ScanAt(const jpeg_decompress_struct &info, const unsigned char *header,
                    std::size_t size)
{
    if (size < 3)
        return 0;
    const int count = header[2];
    if ((header[0] << 8 | header[1]) != 2 * count + 6 || count < 1 || count > MAX_COMPS_IN_SCAN ||
        size < std::size_t(3 + 2 * count))
        return 0;
    std::int64_t blocks = 0;
    std::int64_t blocksPerMcu = 0;
    for (int i = 0; i < count; ++i) {
        std::int64_t most = -1;
        std::int64_t mostPerMcu = 0;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info &component = info.comp_info[c];
            if (component.component_id != header[3 + 2 * i])
                continue;
            most = std::max(most, Blocks(component));
            mostPerMcu = std::max<std::int64_t>(mostPerMcu, std::int64_t(component.h_samp_factor) *
                                                                component.v_samp_factor);
        }
        if (most < 0)
            return 0;
        blocks = most;
        blocksPerMcu += mostPerMcu;
    }
    return count == 1 ? blocks : InterleavedBlocks(info, blocksPerMcu);
}

// The first FF DA at or after at, or end. The bytes are tested 256 at a time
// in a loop that the compiler makes vector code of, so that the search runs
// at the speed of memory whatever the bytes are (a search for FF bytes alone
// stops at every one of them, and stuffed data has one in every two bytes).
const unsigned char *NextScan(const unsigned char *at, const unsigned char *end)
{
    constexpr std::size_t kChunk = 256;
    while (std::size_t(end - at) > kChunk) {
        unsigned char found = 0;
        for (std::size_t i = 0; i < kChunk; ++i)
            found |= (at[i] == 0xFF) & (at[i + 1] == 0xDA);
        if (found)
            break;
        at += kChunk;
    }
    for (; end - at >= 2; ++at) {
        if (at[0] == 0xFF && at[1] == 0xDA)
            return at;
    }
    return end;
}

} // namespace

namespace DecodingWork {

bool WithinBudget(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size)
{
    std::int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += Blocks(info.comp_info[c]);
    if (std::int64_t(std::min<std::size_t>(size, std::size_t(1) << 62)) >
        std::max(kByteAllowance, kBytesPerBlock * blocks))
        return false;

    const std::int64_t budget = std::max(kPassAllowance, kPassesPerFile * blocks);
    std::int64_t blocksPerMcu = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocksPerMcu += std::int64_t(info.cur_comp_info[i]->h_samp_factor) *
                        info.cur_comp_info[i]->v_samp_factor;
    std::int64_t work =
        kBlocksPerScan + (info.comps_in_scan == 1 ? Blocks(*info.cur_comp_info[0])
                                                  : InterleavedBlocks(info, blocksPerMcu));
    const unsigned char *const end = data + size;
    for (const unsigned char *at = NextScan(data, end); work <= budget && at != end;
         at = NextScan(at, end)) {
        at += 2;
        work += kBlocksPerScan + ScanAt(info, at, std::size_t(end - at));
    }
    return work <= budget;
}

} // namespace DecodingWork
