#include "support/scanfile.h"

#include <algorithm>
#include <cstdint>

namespace {

// Entropy-coded bits, written most significant first, with a zero byte
// stuffed after every 0xFF as the format asks.
class BitWriter
{
public:
    explicit BitWriter(QByteArray &out) : m_out(out) {}

    void Put(std::uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = std::uint8_t(m_byte << 1 | (bits >> i & 1));
            if (++m_filled == 8)
                Flush();
        }
    }

    // Pads the last byte with one bits, as encoders do.
    void Finish()
    {
        while (m_filled != 0)
            Put(1, 1);
    }

private:
    void Flush()
    {
        m_out.append(char(m_byte));
        if (m_byte == 0xFF)
            m_out.append('\0');
        m_byte = 0;
        m_filled = 0;
    }

    QByteArray &m_out;
    std::uint8_t m_byte = 0;
    int m_filled = 0;
};

void PutWord(QByteArray &out, int value)
{
    out.append(char(value >> 8 & 0xFF));
    out.append(char(value & 0xFF));
}

void PutMarker(QByteArray &out, int marker)
{
    out.append(char(0xFF));
    out.append(char(marker));
}

int HorizontalSampling(const Frame &frame, int component)
{
    return frame.subsampled && component == 0 ? 2 : 1;
}

int CeilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

// The blocks that a scan of one component alone covers.
qint64 ComponentBlocks(const Frame &frame, int component)
{
    const int maxSampling = HorizontalSampling(frame, 0);
    const int sampling = HorizontalSampling(frame, component);
    return qint64(CeilDiv(frame.width * sampling, maxSampling * 8)) *
           CeilDiv(frame.height * sampling, maxSampling * 8);
}

// The tables: one quantisation table of ones; a DC table whose only code,
// "0", stands for a zero difference; an AC table with the fifteen end-of-band
// run symbols (runs of 2^r to 2^(r+1) - 1 blocks), each four bits long.
void PutTables(QByteArray &out)
{
    PutMarker(out, 0xDB);
    PutWord(out, 2 + 1 + 64);
    out.append('\0');
    out.append(QByteArray(64, '\1'));

    PutMarker(out, 0xC4);
    PutWord(out, 2 + 1 + 16 + 1);
    out.append('\0'); // DC table 0
    out.append('\1');
    out.append(QByteArray(15, '\0'));
    out.append('\0');

    PutMarker(out, 0xC4);
    PutWord(out, 2 + 1 + 16 + 15);
    out.append('\x10'); // AC table 0
    out.append(QByteArray(3, '\0'));
    out.append('\x0F'); // fifteen codes of four bits: 0000 to 1110
    out.append(QByteArray(12, '\0'));
    for (int r = 0; r < 15; ++r)
        out.append(char(r << 4));
}

void PutFrame(QByteArray &out, const Frame &frame)
{
    PutMarker(out, 0xC2);
    PutWord(out, 8 + 3 * frame.components);
    out.append('\x08');
    PutWord(out, frame.height);
    PutWord(out, frame.width);
    out.append(char(frame.components));
    for (int c = 0; c < frame.components; ++c) {
        const int sampling = HorizontalSampling(frame, c);
        out.append(char(c + 1));
        out.append(char(sampling << 4 | sampling));
        out.append('\0');
    }
}

// End-of-band runs over the given number of blocks.
void PutEndOfBandRuns(BitWriter &bits, qint64 blocks)
{
    while (blocks > 0) {
        const int run = int(std::min<qint64>(blocks, 0x7FFF));
        int r = 0;
        while ((2 << r) <= run)
            ++r;
        bits.Put(std::uint32_t(r), 4); // the code of symbol r << 4 is r itself
        bits.Put(std::uint32_t(run - (1 << r)), r);
        blocks -= run;
    }
}

void PutScan(QByteArray &out, const Frame &frame, const Scan &scan)
{
    out.append(scan.before);
    PutMarker(out, 0xDA);
    PutWord(out, 6 + 2 * int(scan.components.size()));
    out.append(char(scan.components.size()));
    for (int c : scan.components) {
        out.append(char(c + 1));
        out.append('\0');
    }
    out.append(char(scan.ss));
    out.append(char(scan.se));
    out.append(char(scan.ah << 4 | scan.al));

    // The MCUs of the scan and the data of each: one block of one component,
    // or the blocks of every component of an interleaved scan.
    qint64 mcus = 0;
    int bitsPerMcu = 1;
    if (scan.components.size() == 1) {
        mcus = ComponentBlocks(frame, scan.components.front());
    } else {
        const int maxSampling = HorizontalSampling(frame, 0);
        mcus =
            qint64(CeilDiv(frame.width, maxSampling * 8)) * CeilDiv(frame.height, maxSampling * 8);
        bitsPerMcu = 0;
        for (int c : scan.components)
            bitsPerMcu += HorizontalSampling(frame, c) * HorizontalSampling(frame, c);
    }
    const qint64 interval = frame.restartInterval > 0 ? frame.restartInterval : mcus;
    qint64 written = 0;
    for (qint64 first = 0; first < mcus; first += interval, ++written) {
        if (scan.intervals >= 0 && written == scan.intervals)
            break;
        if (first > 0)
            PutMarker(out, 0xD0 + int((written - 1) & 7));
        const qint64 count = std::min(interval, mcus - first);
        BitWriter bits(out);
        if (scan.ss > 0) {
            PutEndOfBandRuns(bits, count);
        } else {
            // A zero difference ("0") or a zero refinement bit for every block.
            for (qint64 b = count * bitsPerMcu; b > 0; --b)
                bits.Put(0, 1);
        }
        bits.Finish();
    }
}

QList<int> AllComponents(const Frame &frame)
{
    QList<int> all;
    for (int c = 0; c < frame.components; ++c)
        all.append(c);
    return all;
}

} // namespace

QByteArray ScanFile(const Frame &frame, const QList<Scan> &scans)
{
    QByteArray out;
    PutMarker(out, 0xD8);
    PutTables(out);
    PutFrame(out, frame);
    if (frame.restartInterval > 0) {
        PutMarker(out, 0xDD);
        PutWord(out, 4);
        PutWord(out, frame.restartInterval);
    }
    for (const Scan &scan : scans)
        PutScan(out, frame, scan);
    PutMarker(out, 0xD9);
    return out;
}

QList<Scan> SimpleProgression(const Frame &frame)
{
    const QList<int> all = AllComponents(frame);
    if (frame.components == 3) {
        return {{all, 0, 0, 0, 1},  {{0}, 1, 5, 0, 2},  {{2}, 1, 63, 0, 1}, {{1}, 1, 63, 0, 1},
                {{0}, 6, 63, 0, 2}, {{0}, 1, 63, 2, 1}, {all, 0, 0, 1, 0},  {{2}, 1, 63, 1, 0},
                {{1}, 1, 63, 1, 0}, {{0}, 1, 63, 1, 0}};
    }
    QList<Scan> scans = {{all, 0, 0, 0, 1}};
    for (int c : all)
        scans.append({{c}, 1, 5, 0, 2});
    for (int c : all)
        scans.append({{c}, 6, 63, 0, 2});
    for (int c : all)
        scans.append({{c}, 1, 63, 2, 1});
    scans.append({all, 0, 0, 1, 0});
    for (int c : all)
        scans.append({{c}, 1, 63, 1, 0});
    return scans;
}

QList<Scan> RepeatedRefinement(const Frame &frame, int refinements)
{
    QList<Scan> scans = {{AllComponents(frame), 0, 0, 0, 0}};
    for (int c = 0; c < frame.components; ++c)
        scans.append({{c}, 1, 63, 0, 1});
    for (int i = 0; i < refinements; ++i)
        scans.append({{0}, 1, 63, 1, 0});
    return scans;
}
