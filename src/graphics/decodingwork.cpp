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
        m_at += (m_at - m_size) % 2 == 0 ? 2 : 3;
        return kEoi;
    }

    static constexpr std::size_t kFar = std::size_t(1) << 62;

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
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

// The components of the frame that a scan header names, in the order of the
// header; false when the library would refuse the header. Where the frame
// gives several components the same identifier, the one with the most blocks
// is taken, so the work is never counted short.
bool ScanComponents(const jpeg_decompress_struct &info, Stream &stream,
                    const jpeg_component_info *components[MAX_COMPS_IN_SCAN], int &count)
{
    const int length = stream.Word();
    count = stream.Byte();
    if (length != count * 2 + 6 || count < 1 || count > MAX_COMPS_IN_SCAN)
        return false;
    for (int i = 0; i < count; ++i) {
        const int selector = stream.Byte();
        stream.Byte(); // table selectors
        components[i] = nullptr;
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info &candidate = info.comp_info[c];
            if (candidate.component_id != selector)
                continue;
            if (!components[i] || candidate.h_samp_factor * candidate.v_samp_factor >
                                      components[i]->h_samp_factor * components[i]->v_samp_factor)
                components[i] = &candidate;
        }
        if (!components[i])
            return false;
    }
    stream.Skip(3); // Ss, Se, Ah and Al
    return true;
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

// Follows the markers as the library's marker reader reads them between
// scans: SOS starts a scan, EOI ends the picture, DRI sets the restart
// interval; tables, APPn, COM and DNL segments are stepped over by their
// length (APPn, COM and DNL by just their length field when it claims less
// than itself), RSTn and TEM stand alone. A second SOI or frame header, an
// unsupported or reserved marker, a broken length or a scan header that the
// library refuses end the reading with a fatal error: no scan after it is
// decoded.
std::int64_t FollowingScans(const jpeg_decompress_struct &info, const unsigned char *data,
                            std::size_t size, std::int64_t limit)
{
    Stream stream(data, size);
    unsigned interval = info.restart_interval;
    const int current = std::clamp(info.comps_in_scan, 0, MAX_COMPS_IN_SCAN);
    int pending = current > 0
                      ? TakeScanData(stream, ScanMcus(info, info.cur_comp_info, current), interval)
                      : 0;
    std::int64_t work = 0;
    while (work <= limit) {
        const int marker = pending != 0 ? pending : stream.NextMarker();
        pending = 0;
        if (marker == kEoi)
            break;
        if (IsRestart(marker) || marker == kTem)
            continue;
        if (marker == kSos) {
            const jpeg_component_info *components[MAX_COMPS_IN_SCAN];
            int count = 0;
            if (!ScanComponents(info, stream, components, count))
                break;
            work += ScanWork(info, components, count);
            pending = TakeScanData(stream, ScanMcus(info, components, count), interval);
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
        stream.Skip(std::size_t(std::max(length, 2) - 2));
    }
    return work;
}

bool WithinBudget(const jpeg_decompress_struct &info, const unsigned char *data, std::size_t size)
{
    const std::int64_t budget = Budget(info);
    const std::int64_t first = CurrentScan(info);
    return first <= budget && first + FollowingScans(info, data, size, budget - first) <= budget;
}

} // namespace DecodingWork
