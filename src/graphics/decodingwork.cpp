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
// - the work of the scans, each priced by the costliest data of its kind, may
//   be kWorkPerBlock for every block, a small frame kWorkAllowance in all.
//   Every scan costs kWalk for each block that the library walks in it and
//   kBlocksPerScan blocks' walk for its set-up, kByte for each of its bytes
//   (up to the next scan), and for its coefficients the lesser of two
//   bounds: what its bytes can code at most, and what its band can. A first
//   scan's bytes kFirstByte each, its band kFirstCoefficient for each
//   coefficient in each block; an AC refinement scan's bytes kRefinementByte
//   each, its band kRefinedCoefficient.
// The library takes in a scan only at an FF DA marker in the data, so every
// FF DA with a scan header that the library would take is counted as a scan:
// no scan can hide behind a marker that the library skips, and none is
// counted short; at most some that the library never reaches are counted.
namespace {

constexpr std::int64_t kBytesPerBlock = 108;
constexpr std::int64_t kByteAllowance = std::int64_t(256) << 10;
// The work, in units of about a nanosecond of the machine that the prices were
// measured on.
constexpr std::int64_t kWalk = 30;
constexpr std::int64_t kBlocksPerScan = 64;
constexpr std::int64_t kByte = 3;
constexpr std::int64_t kFirstByte = 12;
constexpr std::int64_t kFirstCoefficient = 4;
constexpr std::int64_t kRefinementByte = 130;
constexpr std::int64_t kRefinedCoefficient = 6;
constexpr std::int64_t kWorkPerBlock = 1560;
constexpr std::int64_t kWorkAllowance = std::int64_t(1) << 24;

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

// A scan as the count prices it: the blocks that it walks, the coefficients of
// its band in each, and whether it refines AC coefficients.
struct Scan
{
    std::int64_t blocks = 0;
    int band = 0;
    bool refinement = false;

    // Its work with the given bytes.
    std::int64_t Work(std::int64_t bytes) const
    {
        const std::int64_t coded =
            refinement ? std::min(kRefinementByte * bytes, kRefinedCoefficient * band * blocks)
                       : std::min(kFirstByte * bytes, kFirstCoefficient * band * blocks);
        return kWalk * (kBlocksPerScan + blocks) + kByte * bytes + coded;
    }
};

// The scan that walks the given blocks with the band ss..se and Ah ah; a
// band that the library would refuse counted whole.
Scan MakeScan(const jpeg_decompress_struct &info, std::int64_t blocks, int ss, int se, int ah)
{
    if (!info.progressive_mode)
        return {blocks, DCTSIZE2, false};
    return {blocks, std::clamp(se - ss + 1, 1, DCTSIZE2), se > 0 && ah > 0};
}

// The scan whose header (after FF DA) begins at header. The blocks that it
// walks are, for each selector, those of the largest component with that id
// (the library takes a component with that id, another one for a selector
// that the header repeats); a header that the library would refuse has none.
Scan ScanAt(const jpeg_decompress_struct &info, const unsigned char *header, std::size_t size)
{
    if (size < 3)
        return {};
    const int count = header[2];
    if ((header[0] << 8 | header[1]) != 2 * count + 6 || count < 1 || count > MAX_COMPS_IN_SCAN ||
        size < std::size_t(6 + 2 * count))
        return {};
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
            return {};
        blocks = most;
        blocksPerMcu += mostPerMcu;
    }
    const unsigned char *band = header + 3 + 2 * count;
    return MakeScan(info, count == 1 ? blocks : InterleavedBlocks(info, blocksPerMcu), band[0],
                    band[1], band[2] >> 4);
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

double WorkShare(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size,
                 bool whole)
{
    std::int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += Blocks(info.comp_info[c]);
    const std::int64_t bytes = std::int64_t(std::min<std::size_t>(size, std::size_t(1) << 62));
    const double byteShare =
        double(bytes) / double(std::max(kByteAllowance, kBytesPerBlock * blocks));
    if (byteShare > 1 && !whole)
        return byteShare;

    const std::int64_t budget = std::max(kWorkAllowance, kWorkPerBlock * blocks);
    std::int64_t blocksPerMcu = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocksPerMcu += std::int64_t(info.cur_comp_info[i]->h_samp_factor) *
                        info.cur_comp_info[i]->v_samp_factor;
    Scan scan = MakeScan(info,
                         info.comps_in_scan == 1 ? Blocks(*info.cur_comp_info[0])
                                                 : InterleavedBlocks(info, blocksPerMcu),
                         info.Ss, info.Se, info.Ah);
    std::int64_t work = 0;
    const unsigned char *const end = data + size;
    const unsigned char *from = data;
    for (;;) {
        const unsigned char *const at = NextScan(from, end);
        work += scan.Work(std::int64_t(at - from));
        if (at == end || (!whole && work > budget))
            break;
        scan = ScanAt(info, at + 2, std::size_t(end - at - 2));
        from = at + 2;
    }
    return std::max(byteShare, double(work) / double(budget));
}

bool WithinBudget(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size)
{
    return WorkShare(info, data, size, false) <= 1;
}

} // namespace DecodingWork
