#include "graphics/decodingwork.h"

#include <algorithm>
#include <cstring>

// How much work a file may ask for: real encoders pass over a picture's
// blocks about six times at most (a scan of one component counting as that
// component's share), cameras once. A file may ask for kPassesPerFile passes,
// so that it costs at most about what a real progressive file of its frame
// costs, plus a fixed set-up cost for each of up to kScansPerFile scans; a
// small picture may ask for an allowance instead. The encoders' scripts and
// the measurements are in docs/decoding-work.md.
namespace {

constexpr std::int64_t kPassesPerFile = 10;
constexpr std::int64_t kWorkPerScan = 64;
constexpr std::int64_t kScansPerFile = 64;
constexpr std::int64_t kAllowance = std::int64_t(1) << 20;

// The coded work, in eighths of the decoding of one coefficient by a code
// that the decoder looks up at once (8 bits or shorter). A coefficient
// position of a scan's band costs at most that much per block, a byte of
// coded data at most kCodedPerByte (a refinement scan's correction bits,
// eight to a byte, are the densest), whichever bound is less; a longer code
// adds an eighth for every bit beyond 8 (LongCodeCost). A restart marker
// that the decoder processes costs kCodedPerRestart. A file may ask
// for kCodedPerBlock for each block of its frame at full resolution (every
// component counted as large as the frame), a gray one kCodedPerGrayBlock
// (the real encoders' gray files ask for more per block), a small picture
// for an allowance instead.
constexpr std::int64_t kCodedPerCoefficient = 8;
constexpr std::int64_t kCodedPerByte = 32;
constexpr std::int64_t kCodedPerRestart = 32;
constexpr std::int64_t kCodedPerBlock = 8 * 168;
constexpr std::int64_t kCodedPerGrayBlock = 8 * 216;
constexpr std::int64_t kCodedAllowance = std::int64_t(64) << 20;

// Marker codes.
constexpr int kSof0 = 0xC0;
constexpr int kDht = 0xC4;
constexpr int kDac = 0xCC;
constexpr int kRst0 = 0xD0;
constexpr int kRst7 = 0xD7;
constexpr int kEoi = 0xD9;
constexpr int kSos = 0xDA;
constexpr int kDqt = 0xDB;
constexpr int kDnl = 0xDC;
constexpr int kDri = 0xDD;
constexpr int kApp0 = 0xE0;
constexpr int kApp15 = 0xEF;
constexpr int kCom = 0xFE;
constexpr int kTem = 0x01;

std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

std::int64_t ComponentBlocks(const jpeg_component_info &component)
{
    return std::int64_t(component.width_in_blocks) * component.height_in_blocks;
}

// The MCUs of a scan of these components, as the library walks them: a scan
// of one component has one block per MCU; an interleaved scan covers the
// frame in MCUs, each with the blocks of its components' sampling factors.
std::int64_t ScanMcus(const jpeg_decompress_struct &info,
                      const jpeg_component_info *const *components, int count)
{
    if (count == 1)
        return ComponentBlocks(*components[0]);
    return CeilDiv(info.image_width, std::int64_t(info.max_h_samp_factor) * DCTSIZE) *
           CeilDiv(info.image_height, std::int64_t(info.max_v_samp_factor) * DCTSIZE);
}

// The work of a scan of these components: the blocks it covers.
std::int64_t ScanWork(const jpeg_decompress_struct &info,
                      const jpeg_component_info *const *components, int count)
{
    if (count == 0)
        return kWorkPerScan;
    std::int64_t blocksPerMcu = 1;
    if (count > 1) {
        blocksPerMcu = 0;
        for (int i = 0; i < count; ++i)
            blocksPerMcu +=
                std::int64_t(components[i]->h_samp_factor) * components[i]->v_samp_factor;
    }
    return kWorkPerScan + ScanMcus(info, components, count) * blocksPerMcu;
}

// What a Huffman table's long codes add to the decoding of coefficients, in
// eighths: a code longer than 8 bits costs an eighth more for every bit
// beyond 8. The most that they add per coefficient position (a symbol's cost
// shared by the positions that its zero run covers, 16 for ZRL; the ends of
// bands, one to a block at most, not counted), and per 256 bits of coded
// data (a symbol's cost shared by its code's bits and its value's). counts[l]
// is the number of codes of length l (1 to 16), symbols the symbols in the
// order of their codes.
struct TableCost
{
    std::int64_t perPosition = 0;
    std::int64_t per256Bits = 0;
};

TableCost LongCodeCost(const unsigned char *counts, const unsigned char *symbols, int symbolCount,
                       bool ac)
{
    TableCost cost;
    int at = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length] && at < symbolCount; ++i, ++at) {
            const int extra = length - 8;
            if (extra <= 0)
                continue;
            const int symbol = symbols[at];
            int positions = 1;
            int valueBits = ac ? symbol & 15 : symbol;
            if (ac && symbol == 0xF0)
                positions = 16;
            else if (ac && valueBits == 0)
                continue;
            else if (ac)
                positions = (symbol >> 4) + 1;
            cost.perPosition = std::max(cost.perPosition, CeilDiv(extra, positions));
            cost.per256Bits = std::max(cost.per256Bits, CeilDiv(256 * extra, length + valueBits));
        }
    }
    return cost;
}

// The costs of the Huffman tables in force, by class and number.
struct Tables
{
    TableCost dc[NUM_HUFF_TBLS];
    TableCost ac[NUM_HUFF_TBLS];
};

// The tables that the library has read so far. Those that the file has not
// defined the library fills in with the standard ones when it starts to
// decode, whose longest codes are 16 bits for AC coefficients and 11 bits
// for DC: they are counted as dear as such codes can be.
Tables LibraryTables(const jpeg_decompress_struct &info)
{
    Tables tables;
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        const JHUFF_TBL *dc = info.dc_huff_tbl_ptrs[i];
        const JHUFF_TBL *ac = info.ac_huff_tbl_ptrs[i];
        tables.dc[i] = dc ? LongCodeCost(dc->bits, dc->huffval, 256, false)
                          : TableCost{3, CeilDiv(256 * 3, 11)};
        tables.ac[i] = ac ? LongCodeCost(ac->bits, ac->huffval, 256, true)
                          : TableCost{8, CeilDiv(256 * 8, 17)};
    }
    return tables;
}

// The data as the library's memory source hands it out: the bytes of the
// file, then, once they are used up, an inserted end-of-image marker (FF D9)
// for every further request, so that the stream goes on as FF D9 FF D9 ...
class Stream
{
public:
    Stream(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}

    int Byte()
    {
        const std::size_t at = m_at++;
        if (at < m_size)
            return m_data[at];
        return (at - m_size) % 2 == 0 ? 0xFF : kEoi;
    }

    int Word()
    {
        const int high = Byte();
        return high << 8 | Byte();
    }

    void Skip(std::size_t count) { m_at = m_at + std::min(count, kFar - m_at); }

    // Where the data stand now, and where the marker found last began (its
    // first 0xFF); both at most the data's size.
    std::size_t Position() const { return std::min(m_at, m_size); }
    std::size_t MarkerAt() const { return m_markerAt; }

    // The next marker, as the library looks for one: bytes other than 0xFF
    // are passed over, 0xFF 0xFF is fill, 0xFF 0x00 a data byte; any other
    // code after 0xFF is a marker, which is read.
    int NextMarker()
    {
        for (;;) {
            if (m_at < m_size) {
                const void *mark = std::memchr(m_data + m_at, 0xFF, m_size - m_at);
                m_at =
                    mark ? std::size_t(static_cast<const unsigned char *>(mark) - m_data) : m_size;
            }
            if (m_at >= m_size)
                return EndOfData();
            m_markerAt = m_at;
            ++m_at;
            int code = Byte();
            while (code == 0xFF)
                code = Byte();
            if (code != 0)
                return code;
        }
    }

private:
    // Where the data have run out, the next marker is an inserted end of image.
    int EndOfData()
    {
        m_markerAt = m_size;
        m_at += (m_at - m_size) % 2 == 0 ? 2 : 3;
        return kEoi;
    }

    static constexpr std::size_t kFar = std::size_t(1) << 62;

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    std::size_t m_markerAt = 0;
};

bool IsRestart(int marker)
{
    return marker >= kRst0 && marker <= kRst7;
}

// Takes in the entropy-coded data of a scan of mcus MCUs: the decoder reads
// data up to the next marker, and at every restart boundary (every interval
// MCUs) it expects the next restart marker. When it finds another marker it
// recovers as the library's jpeg_resync_to_restart does: it passes over a
// marker that is no valid marker code or a restart marker one or two behind
// and looks further, stays before any other valid marker or a restart marker
// one or two ahead (decoding empty intervals until the marker is due), and
// drops a restart marker further off. Returns the marker at which the scan
// ends, for the marker reader; 0 when it must look for the next one.
int TakeScanData(Stream &stream, std::int64_t mcus, unsigned interval)
{
    int pending = 0;
    if (interval == 0 || mcus <= std::int64_t(interval))
        return pending;
    const std::int64_t boundaries = (mcus - 1) / interval;
    int expected = 0;
    for (std::int64_t b = 0; b < boundaries; ++b, expected = (expected + 1) & 7) {
        if (pending == 0)
            pending = stream.NextMarker();
        if (pending == kRst0 + expected) {
            pending = 0;
            continue;
        }
        for (;;) {
            if (pending < kSof0) {
                pending = stream.NextMarker();
                continue;
            }
            if (!IsRestart(pending))
                return pending; // stays before it for the rest of the scan
            const int ahead = (pending - kRst0 - expected) & 7;
            if (ahead == 1 || ahead == 2)
                break; // due at a later boundary
            if (ahead == 7 || ahead == 6) {
                pending = stream.NextMarker();
                continue;
            }
            pending = 0; // dropped
            break;
        }
    }
    return pending;
}

// A scan as the count sees it: its components with their tables, its band,
// and the extent of its coded data.
struct ScanSpan
{
    const jpeg_component_info *components[MAX_COMPS_IN_SCAN];
    int count = 0;
    int dcTables[MAX_COMPS_IN_SCAN] = {};
    int acTables[MAX_COMPS_IN_SCAN] = {};
    int ss = 0;
    int se = 63;
    std::size_t bytes = 0;
    unsigned interval = 0;
};

// The components of the frame that a scan header names, in the order of the
// header, with their tables and the scan's band; false when the library
// would refuse the header. Where the frame gives several components the same
// identifier, the one with the most blocks is taken, so the work is never
// counted short.
bool ScanComponents(const jpeg_decompress_struct &info, Stream &stream, ScanSpan &scan)
{
    const int length = stream.Word();
    scan.count = stream.Byte();
    if (length != scan.count * 2 + 6 || scan.count < 1 || scan.count > MAX_COMPS_IN_SCAN)
        return false;
    for (int i = 0; i < scan.count; ++i) {
        const int selector = stream.Byte();
        const int tableSelectors = stream.Byte();
        scan.dcTables[i] = tableSelectors >> 4;
        scan.acTables[i] = tableSelectors & 15;
        scan.components[i] = nullptr;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info &candidate = info.comp_info[c];
            if (candidate.component_id != selector)
                continue;
            if (!scan.components[i] ||
                candidate.h_samp_factor * candidate.v_samp_factor >
                    scan.components[i]->h_samp_factor * scan.components[i]->v_samp_factor)
                scan.components[i] = &candidate;
        }
        if (!scan.components[i])
            return false;
    }
    scan.ss = stream.Byte();
    scan.se = stream.Byte();
    stream.Byte(); // Ah and Al
    return true;
}

// Reads the tables of a DHT segment of length bytes into the costs; false
// when the library would refuse the segment.
bool ReadHuffmanTables(Stream &stream, int length, Tables &tables)
{
    while (length > 16) {
        const int index = stream.Byte();
        unsigned char counts[17] = {};
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
            counts[l] = static_cast<unsigned char>(stream.Byte());
            total += counts[l];
        }
        length -= 17;
        if (total > 256 || total > length)
            return false;
        unsigned char symbols[256];
        for (int i = 0; i < total; ++i)
            symbols[i] = static_cast<unsigned char>(stream.Byte());
        length -= total;
        const bool ac = (index & 0x10) != 0;
        const int number = index & 0x0F;
        if ((index & ~0x1F) != 0 || number >= NUM_HUFF_TBLS)
            return false;
        (ac ? tables.ac : tables.dc)[number] = LongCodeCost(counts, symbols, total, ac);
    }
    if (length != 0)
        return false;
    return true;
}

// The coded work of a scan: what decoding its coefficient positions may
// cost, or what its bytes may cost, whichever is less, the same for what the
// long codes of its tables may add, and its restarts.
std::int64_t ScanCodedWork(const jpeg_decompress_struct &info, const Tables &tables,
                           const ScanSpan &scan)
{
    if (scan.count == 0)
        return 0;
    // A sequential scan covers every coefficient, whatever its header says.
    const int ss = info.progressive_mode ? std::clamp(scan.ss, 0, 63) : 0;
    const int se = info.progressive_mode ? std::clamp(scan.se, ss, 63) : 63;
    const int firstAc = std::max(ss, 1);
    const std::int64_t band = se >= firstAc ? se - firstAc + 1 : 0;
    std::int64_t positions = 0;
    std::int64_t longPositions = 0;
    std::int64_t per256Bits = 0;
    for (int i = 0; i < scan.count; ++i) {
        const std::int64_t blocks = ComponentBlocks(*scan.components[i]);
        const TableCost &dc = tables.dc[scan.dcTables[i] & (NUM_HUFF_TBLS - 1)];
        const TableCost &ac = tables.ac[scan.acTables[i] & (NUM_HUFF_TBLS - 1)];
        positions += blocks * ((ss == 0 ? 1 : 0) + band);
        longPositions += blocks * ((ss == 0 ? dc.perPosition : 0) + band * ac.perPosition);
        if (ss == 0)
            per256Bits = std::max(per256Bits, dc.per256Bits);
        if (band > 0)
            per256Bits = std::max(per256Bits, ac.per256Bits);
    }
    const std::int64_t mcus = ScanMcus(info, scan.components, scan.count);
    const std::int64_t restarts = scan.interval > 0 ? (mcus - 1) / scan.interval : 0;
    const std::int64_t bytes =
        std::int64_t(std::min<std::size_t>(scan.bytes, std::size_t(1) << 40));
    return std::min(positions * kCodedPerCoefficient, bytes * kCodedPerByte) +
           std::min(longPositions, bytes * per256Bits / 32) + restarts * kCodedPerRestart;
}

// Follows the markers as the library's marker reader reads them, from the
// data of the scan whose header it has read last: SOS starts a scan, EOI ends
// the picture, DRI sets the restart interval; DHT segments are read for the
// costs of their tables, the other tables, APPn, COM and DNL segments are
// stepped over by their length (APPn, COM and DNL by just their length field
// when it claims less than itself), RSTn and TEM stand alone. Every scan,
// the current one first, goes to visit with the tables in force for it and
// whether it is the current one; the walk stops when visit returns false. A second SOI or frame
// header, an unsupported or reserved marker, a broken length or a scan header that the library
// refuses end the reading with a fatal error: no scan after it is decoded.
template <class Visit>
void WalkScans(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size,
               Visit &&visit)
{
    Stream stream(data, size);
    Tables tables = LibraryTables(info);
    ScanSpan scan;
    scan.interval = info.restart_interval;
    scan.count = std::clamp(info.comps_in_scan, 0, MAX_COMPS_IN_SCAN);
    for (int i = 0; i < scan.count; ++i) {
        scan.components[i] = info.cur_comp_info[i];
        scan.dcTables[i] = info.cur_comp_info[i]->dc_tbl_no;
        scan.acTables[i] = info.cur_comp_info[i]->ac_tbl_no;
    }
    scan.ss = info.Ss;
    scan.se = info.Se;
    unsigned interval = info.restart_interval;
    int pending = 0;
    if (scan.count > 0) {
        pending = TakeScanData(stream, ScanMcus(info, scan.components, scan.count), scan.interval);
        if (pending == 0)
            pending = stream.NextMarker();
        scan.bytes = stream.MarkerAt();
    }
    if (!visit(scan, tables, true))
        return;
    for (;;) {
        const int marker = pending != 0 ? pending : stream.NextMarker();
        pending = 0;
        if (marker == kEoi)
            break;
        if (IsRestart(marker) || marker == kTem)
            continue;
        if (marker == kSos) {
            if (!ScanComponents(info, stream, scan))
                break;
            scan.interval = interval;
            const std::size_t start = stream.Position();
            pending = TakeScanData(stream, ScanMcus(info, scan.components, scan.count), interval);
            if (pending == 0)
                pending = stream.NextMarker();
            scan.bytes = stream.MarkerAt() - std::min(start, stream.MarkerAt());
            if (!visit(scan, tables, false))
                return;
            continue;
        }
        if (marker == kDri) {
            if (stream.Word() != 4)
                break;
            interval = unsigned(stream.Word());
            continue;
        }
        const bool table = marker == kDht || marker == kDqt || marker == kDac;
        const bool skipped =
            (marker >= kApp0 && marker <= kApp15) || marker == kCom || marker == kDnl;
        if (!table && !skipped)
            break;
        const int length = stream.Word();
        if (length < 2 && table)
            break;
        if (marker == kDht) {
            if (!ReadHuffmanTables(stream, length - 2, tables))
                break;
            continue;
        }
        stream.Skip(std::size_t(std::max(length, 2) - 2));
    }
}

} // namespace

namespace DecodingWork {

std::int64_t Budget(const jpeg_decompress_struct &info)
{
    std::int64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += ComponentBlocks(info.comp_info[c]);
    return std::max(kAllowance, kPassesPerFile * blocks + kScansPerFile * kWorkPerScan);
}

std::int64_t CurrentScan(const jpeg_decompress_struct &info)
{
    const int count = std::clamp(info.comps_in_scan, 0, MAX_COMPS_IN_SCAN);
    return ScanWork(info, info.cur_comp_info, count);
}

std::int64_t FollowingScans(const jpeg_decompress_struct &info, const unsigned char *data,
                            std::size_t size, std::int64_t limit)
{
    std::int64_t work = 0;
    WalkScans(info, data, size, [&](const ScanSpan &scan, const Tables &, bool current) {
        if (!current)
            work += ScanWork(info, scan.components, scan.count);
        return work <= limit;
    });
    return work;
}

std::int64_t CodedBudget(const jpeg_decompress_struct &info)
{
    const std::int64_t frameBlocks = CeilDiv(info.image_width, DCTSIZE) *
                                     CeilDiv(info.image_height, DCTSIZE) *
                                     std::max(info.num_components, 1);
    const std::int64_t perBlock = info.num_components == 1 ? kCodedPerGrayBlock : kCodedPerBlock;
    return std::max(kCodedAllowance, perBlock * frameBlocks);
}

std::int64_t CodedWork(const jpeg_decompress_struct &info, const unsigned char *data,
                       std::size_t size, std::int64_t limit)
{
    std::int64_t coded = 0;
    WalkScans(info, data, size, [&](const ScanSpan &scan, const Tables &tables, bool) {
        coded += ScanCodedWork(info, tables, scan);
        return coded <= limit;
    });
    return coded;
}

bool WithinBudget(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size)
{
    const std::int64_t budget = Budget(info);
    const std::int64_t codedBudget = CodedBudget(info);
    std::int64_t work = 0;
    std::int64_t coded = 0;
    WalkScans(info, data, size, [&](const ScanSpan &scan, const Tables &tables, bool) {
        work += ScanWork(info, scan.components, scan.count);
        coded += ScanCodedWork(info, tables, scan);
        return work <= budget && coded <= codedBudget;
    });
    return work <= budget && coded <= codedBudget;
}

} // namespace DecodingWork
