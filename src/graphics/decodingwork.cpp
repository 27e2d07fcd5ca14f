#include "graphics/decodingwork.h"

#include <algorithm>
#include <cstring>

// How much work a file may ask for. Real encoders pass over the blocks of a
// picture about six times at most (counting a scan of one component as that
// component's share of the blocks):
//
// - libjpeg-turbo's jpeg_simple_progression, which jpegtran -progressive and
//   cjpeg -progressive write, for YCbCr: DC 0-0 Al 1 of all components; Y
//   1-5 Al 2; Cr 1-63 Al 1; Cb 1-63 Al 1; Y 6-63 Al 2; Y 1-63 Ah 2 Al 1; DC
//   Ah 1 Al 0 of all; Cr 1-63 Ah 1 Al 0; Cb 1-63 Ah 1 Al 0; Y 1-63 Ah 1 Al 0.
//   Ten scans: 5.3 passes at 4:2:0, 4.7 at 4:4:4. For gray and other colour
//   spaces: DC Al 1; per component 1-5 Al 2, 6-63 Al 2, 1-63 Ah 2 Al 1; DC
//   Ah 1 Al 0; per component 1-63 Ah 1 Al 0: 6 passes.
// - mozjpeg's optimised scans (jpeg_search_progression and select_scans) keep
//   for Y one DC scan, the band 1-63 whole or split at 2, 5, 8, 12 or 18
//   coded at Al 0 to 3, and one refinement scan 1-63 per bit below that; for
//   each chroma component a DC scan (or one of both), the band whole or split
//   at Al 0 to 2 and its refinements. At most 6 passes for Y and 5 for each
//   chroma component: 5.7 passes at 4:2:0, 5.3 at 4:4:4, 6 for gray. Its
//   fixed script for the most compression (from jpgcrush) is DC of all; Y
//   1-8 Al 2; Cb 1-8; Cr 1-8; Y 9-63 Al 2; Y 1-63 Ah 2 Al 1; Y 1-63 Ah 1 Al 0;
//   Cb 9-63; Cr 9-63: 4.3 passes at 4:2:0.
// - Cameras write baseline files (the DCF rules for Exif files ask for it):
//   one interleaved scan, one pass.
//
// A file may ask for 32 passes, over five times what they need, so its
// decoding takes at most a few times as long as that of a real file of its
// size. Each scan also counts a fixed amount for setting it up (building its
// Huffman tables takes about as long as refining a dozen blocks), and every
// file has an allowance that lets small pictures of thousands of scans load:
// 64 x 64 pixels with 5000 scans take about 640 000 of it.
namespace {

constexpr std::int64_t kPassesPerFile = 32;
constexpr std::int64_t kWorkPerScan = 64;
// A block of an arithmetic-coded scan costs the decoder about four times as
// much as one of a Huffman-coded scan: it decodes a decision where Huffman
// coding skips a whole run of empty blocks, and a few bytes of data carry
// many decisions. A real arithmetic-coded file, with the scans above, still
// takes less than 24 of the 32 passes.
constexpr std::int64_t kArithmeticBlockWeight = 4;
constexpr std::int64_t kAllowance = std::int64_t(1) << 20;

std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

std::int64_t ComponentBlocks(const jpeg_component_info &component)
{
    return std::int64_t(component.width_in_blocks) * component.height_in_blocks;
}

// The work of a scan of these components: the blocks it covers, as the
// library walks them (a scan of one component covers that component's
// blocks; an interleaved scan covers whole MCUs, each with the blocks of its
// components' sampling factors), each weighed by its coding.
std::int64_t BlockWork(const jpeg_decompress_struct &info,
                       const jpeg_component_info *const *components, int count)
{
    const std::int64_t weight = info.arith_code ? kArithmeticBlockWeight : 1;
    if (count == 1)
        return weight * ComponentBlocks(*components[0]);
    const std::int64_t mcus = CeilDiv(info.image_width, std::int64_t(info.max_h_samp_factor) * 8) *
                              CeilDiv(info.image_height, std::int64_t(info.max_v_samp_factor) * 8);
    std::int64_t blocksPerMcu = 0;
    for (int i = 0; i < count; ++i)
        blocksPerMcu += std::int64_t(components[i]->h_samp_factor) * components[i]->v_samp_factor;
    return weight * mcus * blocksPerMcu;
}

// The work of a scan header: its length field first, then the number of
// components and their selectors. Selectors that name no component of the
// frame are left out; the library refuses such a scan when it comes to it.
std::int64_t ScanHeaderWork(const jpeg_decompress_struct &info, const unsigned char *segment,
                            std::size_t length)
{
    if (length < 3)
        return kWorkPerScan;
    const int count = std::min(int(segment[2]), MAX_COMPS_IN_SCAN);
    const jpeg_component_info *components[MAX_COMPS_IN_SCAN];
    int found = 0;
    for (int i = 0; i < count && 3 + 2 * std::size_t(i) < length; ++i) {
        const int selector = segment[3 + 2 * i];
        for (int c = 0; c < std::min(info.num_components, MAX_COMPS_IN_SCAN); ++c) {
            if (info.comp_info[c].component_id == selector) {
                components[found++] = &info.comp_info[c];
                break;
            }
        }
    }
    return kWorkPerScan + (found > 0 ? BlockWork(info, components, found) : 0);
}

} // namespace

namespace DecodingWork {

std::int64_t Budget(const jpeg_decompress_struct &info)
{
    std::int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += ComponentBlocks(info.comp_info[c]);
    return kAllowance + kPassesPerFile * blocks;
}

std::int64_t CurrentScan(const jpeg_decompress_struct &info)
{
    const int count = std::clamp(info.comps_in_scan, 0, MAX_COMPS_IN_SCAN);
    return kWorkPerScan + (count > 0 ? BlockWork(info, info.cur_comp_info, count) : 0);
}

// Walks the markers as the library reads them: a 0xFF byte followed by a
// code; 0xFF 0x00 is a data byte, 0xFF 0xFF fill, RST0..RST7 restart markers
// inside a scan; anything else between markers is skipped. Segments carry
// their length and are stepped over whole. The picture ends at EOI, or where
// the data ends. Where the library fails on what it reads, the count may
// differ, as the file fails either way.
std::int64_t FollowingScans(const jpeg_decompress_struct &info, const unsigned char *data,
                            std::size_t size, std::int64_t limit)
{
    std::int64_t work = 0;
    std::size_t at = 0;
    while (work <= limit && at + 1 < size) {
        const void *mark = std::memchr(data + at, 0xFF, size - at - 1);
        if (!mark)
            break;
        at = std::size_t(static_cast<const unsigned char *>(mark) - data);
        const int code = data[at + 1];
        if (code == 0x00 || code == 0xFF || code == 0x01 || code == 0xD8 ||
            (code >= 0xD0 && code <= 0xD7)) {
            at += code == 0xFF ? 1 : 2;
            continue;
        }
        if (code == 0xD9 || at + 4 > size)
            break;
        std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2) {
            // The library steps over just the length of an APPn, COM or DNL
            // segment that claims less; any other segment fails.
            const bool stepped = (code >= 0xE0 && code <= 0xEF) || code == 0xFE || code == 0xDC;
            if (!stepped)
                break;
            length = 2;
        }
        if (code == 0xDA)
            work += ScanHeaderWork(info, data + at + 2, std::min(length, size - at - 2));
        at += 2 + length;
    }
    return work;
}

} // namespace DecodingWork
