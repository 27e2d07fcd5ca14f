#include "support/scanfile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// Entropy-coded bits, written most significant first, with a zero byte
// stuffed after every 0xFF as the format asks.
class BitWriter
{
public:
    explicit BitWriter(QByteArray &out) : m_out(out) {}

    // Up to 32 bits.
    void Put(std::uint32_t bits, int count)
    {
        m_bits = m_bits << count | (bits & ((std::uint64_t(1) << count) - 1));
        m_filled += count;
        while (m_filled >= 8) {
            m_filled -= 8;
            const char byte = char(m_bits >> m_filled & 0xFF);
            m_out.append(byte);
            if (byte == '\xFF')
                m_out.append('\0');
        }
    }

    // Pads the last byte with one bits, as encoders do.
    void Finish()
    {
        if (m_filled != 0)
            Put(0xFF, 8 - m_filled);
    }

private:
    QByteArray &m_out;
    std::uint64_t m_bits = 0;
    int m_filled = 0;
};

// A run of bits to be written many times over.
struct Bits
{
    std::vector<std::pair<std::uint32_t, int>> parts;

    void Put(std::uint32_t bits, int count)
    {
        if (count > 0)
            parts.emplace_back(bits, count);
    }
    void PutTo(BitWriter &writer) const
    {
        for (const auto &[bits, count] : parts)
            writer.Put(bits, count);
    }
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

int CeilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

int LumaH(const Frame &frame)
{
    return frame.lumaH > 0 ? frame.lumaH : frame.subsampled ? 2 : 1;
}

int LumaV(const Frame &frame)
{
    return frame.lumaH > 0 ? std::max(frame.lumaV, 1) : frame.subsampled ? 2 : 1;
}

int SamplingH(const Frame &frame, int component)
{
    return component == 0 ? LumaH(frame) : 1;
}

int SamplingV(const Frame &frame, int component)
{
    return component == 0 ? LumaV(frame) : 1;
}

// The blocks that a scan of one component alone covers.
qint64 ComponentBlocks(const Frame &frame, int component)
{
    return qint64(CeilDiv(frame.width * SamplingH(frame, component), LumaH(frame) * 8)) *
           CeilDiv(frame.height * SamplingV(frame, component), LumaV(frame) * 8);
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
    if (frame.components == 4) {
        // An Adobe marker without a transform (the inks as they are), or
        // with YCCK's.
        PutMarker(out, 0xEE);
        PutWord(out, 14);
        out.append(QByteArray::fromHex("41646f6265006400000000"));
        out.append(frame.ycck ? '\2' : '\0');
    }
    PutMarker(out, frame.progressive ? 0xC2 : 0xC1);
    PutWord(out, 8 + 3 * frame.components);
    out.append('\x08');
    PutWord(out, frame.height);
    PutWord(out, frame.width);
    out.append(char(frame.components));
    for (int c = 0; c < frame.components; ++c) {
        out.append(char(frame.sameIds ? 1 : c + 1));
        out.append(char(SamplingH(frame, c) << 4 | SamplingV(frame, c)));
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

// A Huffman table in which each of the symbols has a code of length bits:
// the codes of a canonical table of that length in order, after as many
// codes of other symbols as make the symbols' codes the highest that the
// library takes (all ones is none) when ones is asked for.
class Table
{
public:
    Table(const QList<int> &symbols, int length, bool ones, bool dc)
    {
        const int most = (1 << std::min(length, 16)) - 1;
        const int room = dc ? 16 : 255;
        int fill = ones ? most - int(symbols.size()) : 0;
        fill = std::clamp(fill, 0, room - int(symbols.size()));
        for (int s = 0; fill > 0 && s < room; ++s) {
            if (!symbols.contains(s)) {
                m_symbols.append(s);
                --fill;
            }
        }
        m_symbols += symbols;
        m_length = length;
    }

    void Put(Bits &bits, int symbol) const
    {
        bits.Put(std::uint32_t(m_symbols.indexOf(symbol)), m_length);
    }

    // The DHT segment's table, of class dc or AC, number 1.
    void PutSegment(QByteArray &out, bool dc) const
    {
        PutMarker(out, 0xC4);
        PutWord(out, 2 + 1 + 16 + int(m_symbols.size()));
        out.append(dc ? '\x01' : '\x11');
        for (int l = 1; l <= 16; ++l)
            out.append(char(l == m_length ? m_symbols.size() : 0));
        for (int s : m_symbols)
            out.append(char(s));
    }

private:
    QList<int> m_symbols;
    int m_length = 1;
};

// Value bits: all ones, or ones and zeros in turn beginning with a one (a
// positive value); negative, the complement.
std::uint32_t ValueBits(int count, bool ones, bool negative)
{
    if (count == 0)
        return 0;
    const std::uint32_t mask = std::uint32_t((std::uint64_t(1) << count) - 1);
    std::uint32_t bits = ones ? mask : (0xAAAAAAAAu >> (32 - count)) & mask;
    bits |= std::uint32_t(1) << (count - 1);
    return negative ? ~bits & mask : bits;
}

// Which coefficients of each component are nonzero so far, in a dense file
// (every block alike).
using Nonzero = std::array<std::array<bool, 64>, 4>;

// The data of one block of a component in a dense scan.
void PutDenseBlock(Bits &bits, const Frame &frame, const Scan &scan, int component, const Table *dc,
                   const Table *ac, Nonzero &nonzero, bool negative)
{
    const int value = std::clamp(scan.valueBits, 0, 15);
    const bool sequential = !frame.progressive;
    const int ss = sequential ? 0 : scan.ss;
    const int se = sequential ? 63 : scan.se;
    auto &known = nonzero[std::size_t(component)];
    if (ss == 0 && (sequential || scan.ah == 0)) {
        dc->Put(bits, value);
        bits.Put(ValueBits(value, scan.stuffed, negative), value);
    } else if (ss == 0) {
        bits.Put(scan.stuffed ? 1 : 0, 1);
    }
    if (se == 0)
        return;
    const int first = std::max(ss, 1);
    const int acValue = std::max(value, 1);
    if (sequential || scan.ah == 0) {
        for (int k = first; k <= se; ++k) {
            ac->Put(bits, acValue);
            bits.Put(ValueBits(acValue, scan.stuffed, false), acValue);
        }
        return;
    }
    // Refinement: a correction bit for each nonzero coefficient, read after
    // the symbol of the next coefficient that becomes nonzero, or after the
    // end of the band.
    int pending = 0;
    for (int k = first; k <= se; ++k) {
        if (known[std::size_t(k)]) {
            ++pending;
            continue;
        }
        ac->Put(bits, 0x01);
        bits.Put(1, 1);
        for (; pending > 0; --pending)
            bits.Put(scan.stuffed ? 1 : 0, 1);
    }
    if (pending > 0) {
        ac->Put(bits, 0x00);
        for (; pending > 0; --pending)
            bits.Put(scan.stuffed ? 1 : 0, 1);
    }
}

void PutScan(QByteArray &out, const Frame &frame, const Scan &scan, Nonzero &nonzero)
{
    out.append(scan.before);
    const bool dense = scan.codeLength > 0;
    const bool sequential = !frame.progressive;
    const bool dcFirst = sequential || (scan.ss == 0 && scan.ah == 0);
    const bool acFirst = sequential || (scan.se > 0 && scan.ah == 0);
    const bool refinement = !sequential && scan.se > 0 && scan.ah > 0;
    const int value = std::clamp(scan.valueBits, 0, 15);
    const int length = std::clamp(scan.codeLength, refinement ? 2 : 1, 16);
    const Table dc({value}, length, scan.stuffed, true);
    const Table ac(refinement ? QList<int>{0x00, 0x01} : QList<int>{std::max(value, 1)}, length,
                   scan.stuffed, false);
    if (dense && dcFirst)
        dc.PutSegment(out, true);
    if (dense && (acFirst || refinement) && (sequential || scan.se > 0))
        ac.PutSegment(out, false);

    PutMarker(out, 0xDA);
    PutWord(out, 6 + 2 * int(scan.components.size()));
    out.append(char(scan.components.size()));
    for (int c : scan.components) {
        out.append(char(frame.sameIds ? 1 : c + 1));
        out.append(dense ? '\x11' : '\0');
    }
    out.append(char(sequential ? 0 : scan.ss));
    out.append(char(sequential ? 63 : scan.se));
    out.append(char(sequential ? 0 : scan.ah << 4 | scan.al));

    // The MCUs of the scan and the blocks of each: one block of one
    // component, or the blocks of every component of an interleaved scan.
    qint64 mcus = 0;
    int blocksPerMcu = 1;
    if (scan.components.size() == 1) {
        mcus = ComponentBlocks(frame, scan.components.front());
    } else {
        mcus = qint64(CeilDiv(frame.width, LumaH(frame) * 8)) *
               CeilDiv(frame.height, LumaV(frame) * 8);
        blocksPerMcu = 0;
        for (int c : scan.components)
            blocksPerMcu += SamplingH(frame, c) * SamplingV(frame, c);
    }
    // A dense scan's MCUs are all alike but for the sign of the DC
    // difference, which alternates so that the DC stays in range.
    Bits mcuBits[2];
    Nonzero after = nonzero;
    if (dense) {
        for (int sign = 0; sign < 2; ++sign) {
            for (int c : scan.components) {
                const int blocks =
                    scan.components.size() == 1 ? 1 : SamplingH(frame, c) * SamplingV(frame, c);
                for (int b = 0; b < blocks; ++b) {
                    Nonzero state = nonzero;
                    PutDenseBlock(mcuBits[sign], frame, scan, c, &dc, &ac, state, sign == 1);
                    after[std::size_t(c)] = state[std::size_t(c)];
                }
            }
        }
        const int first = sequential ? 1 : std::max(scan.ss, 1);
        const int last = sequential ? 63 : scan.se;
        for (int c : scan.components)
            for (int k = first; k <= last; ++k)
                after[std::size_t(c)][std::size_t(k)] = true;
    }
    const qint64 interval = frame.restartInterval > 0 ? frame.restartInterval : mcus;
    qint64 written = 0;
    out.reserve(out.size() + (dense ? mcus * blocksPerMcu * 8 : 0));
    for (qint64 firstMcu = 0; firstMcu < mcus; firstMcu += interval, ++written) {
        if (scan.intervals >= 0 && written == scan.intervals)
            break;
        if (firstMcu > 0)
            PutMarker(out, 0xD0 + int((written - 1) & 7));
        const qint64 count = std::min(interval, mcus - firstMcu);
        BitWriter bits(out);
        if (dense) {
            for (qint64 m = 0; m < count; ++m)
                mcuBits[m & 1].PutTo(bits);
        } else if (scan.ss > 0) {
            PutEndOfBandRuns(bits, count);
        } else {
            // A zero difference ("0") or a zero refinement bit for every block.
            for (qint64 b = count * blocksPerMcu; b > 0; --b)
                bits.Put(0, 1);
        }
        bits.Finish();
    }
    nonzero = after;
}

// Random bits from a seed: splitmix64, the same sequence on every machine.
class RandomBits
{
public:
    explicit RandomBits(std::uint64_t seed) : m_state(seed) {}

    // Whether an event of the chance chance / 256 happens.
    bool Chance(int chance) { return int(Take(8)) < chance; }
    std::uint32_t Bit() { return std::uint32_t(Take(1)); }

private:
    std::uint64_t Take(int count)
    {
        if (m_left < count) {
            std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            m_bits = z ^ (z >> 31);
            m_left = 64;
        }
        const std::uint64_t value = m_bits & ((std::uint64_t(1) << count) - 1);
        m_bits >>= count;
        m_left -= count;
        return value;
    }

    std::uint64_t m_state;
    std::uint64_t m_bits = 0;
    int m_left = 0;
};

// Which coefficients of every block of each component are nonzero so far, in
// a file of random scans: bit k of a block's word for coefficient k.
using BlockMaps = std::vector<std::vector<std::uint64_t>>;

// The longest end-of-band run that the refinement table codes (EOB13).
constexpr int kLongestRun = (1 << 14) - 1;

// The data of a random AC scan of one component, as an encoder writes it: the
// first scan's blocks each ended by an end of band, the refinement's blocks
// that add no coefficient gathered in end-of-band runs with their correction
// bits after the run.
class RandomScanWriter
{
public:
    RandomScanWriter(const Scan &scan, const Table &table, std::vector<std::uint64_t> &maps)
        : m_scan(scan), m_table(table), m_maps(maps), m_random(scan.seed)
    {
    }

    void PutInterval(QByteArray &out, qint64 firstBlock, qint64 count)
    {
        BitWriter writer(out);
        for (qint64 b = firstBlock; b < firstBlock + count; ++b) {
            if (m_scan.ah == 0)
                PutFirst(m_maps[std::size_t(b)]);
            else
                PutRefinement(m_maps[std::size_t(b)]);
            if (m_pending.parts.size() > 4096)
                Drain(writer);
        }
        FlushRun();
        Drain(writer);
        writer.Finish();
    }

private:
    void Symbol(int symbol) { m_table.Put(m_pending, symbol); }

    void PutFirst(std::uint64_t &map)
    {
        int run = 0;
        for (int k = m_scan.ss; k <= m_scan.se; ++k) {
            map &= ~(std::uint64_t(1) << k);
            if (!m_random.Chance(m_scan.density)) {
                ++run;
                continue;
            }
            for (; run > 15; run -= 16)
                Symbol(0xF0);
            Symbol(run << 4 | 1);
            m_pending.Put(m_random.Bit(), 1);
            map |= std::uint64_t(1) << k;
            run = 0;
        }
        if (run > 0)
            Symbol(0x00);
    }

    void PutRefinement(std::uint64_t &map)
    {
        std::uint64_t added = 0;
        int last = m_scan.ss - 1; // the last coefficient that the block adds
        for (int k = m_scan.ss; k <= m_scan.se; ++k) {
            if (!(map >> k & 1) && m_random.Chance(m_scan.density)) {
                added |= std::uint64_t(1) << k;
                last = k;
            }
        }
        Bits corrections; // of the nonzero coefficients since the last symbol
        int zeros = 0;
        for (int k = m_scan.ss; k <= last; ++k) {
            if (map >> k & 1) {
                corrections.Put(m_random.Bit(), 1);
            } else if (added >> k & 1) {
                FlushRun();
                Symbol(zeros << 4 | 1);
                m_pending.Put(m_random.Bit(), 1);
                m_pending.parts.insert(m_pending.parts.end(), corrections.parts.begin(),
                                       corrections.parts.end());
                corrections.parts.clear();
                zeros = 0;
            } else if (++zeros == 16) {
                FlushRun();
                Symbol(0xF0);
                m_pending.parts.insert(m_pending.parts.end(), corrections.parts.begin(),
                                       corrections.parts.end());
                corrections.parts.clear();
                zeros = 0;
            }
        }
        map |= added;
        if (last == m_scan.se)
            return;
        for (int k = last + 1; k <= m_scan.se; ++k) {
            if (map >> k & 1)
                m_runBits.Put(m_random.Bit(), 1);
        }
        if (++m_run == kLongestRun)
            FlushRun();
    }

    void FlushRun()
    {
        if (m_run == 0)
            return;
        int r = 0;
        while ((2 << r) <= m_run)
            ++r;
        Symbol(r << 4);
        m_pending.Put(std::uint32_t(m_run - (1 << r)), r);
        m_pending.parts.insert(m_pending.parts.end(), m_runBits.parts.begin(),
                               m_runBits.parts.end());
        m_runBits.parts.clear();
        m_run = 0;
    }

    // Writes what is pending (an open end-of-band run stays pending).
    void Drain(BitWriter &writer)
    {
        m_pending.PutTo(writer);
        m_pending.parts.clear();
    }

    const Scan &m_scan;
    const Table &m_table;
    std::vector<std::uint64_t> &m_maps;
    RandomBits m_random;
    Bits m_pending;
    Bits m_runBits;
    int m_run = 0;
};

void PutRandomScan(QByteArray &out, const Frame &frame, const Scan &scan, BlockMaps &maps)
{
    out.append(scan.before);
    const int component = scan.components.front();
    QList<int> symbols{0x00, 0xF0};
    if (scan.ah > 0) {
        for (int r = 1; r < 14; ++r)
            symbols.append(r << 4);
    }
    for (int r = 0; r < 16; ++r)
        symbols.append(r << 4 | 1);
    const Table table(symbols, 5, false, false);
    table.PutSegment(out, false);

    PutMarker(out, 0xDA);
    PutWord(out, 8);
    out.append('\1');
    out.append(char(frame.sameIds ? 1 : component + 1));
    out.append('\x11');
    out.append(char(scan.ss));
    out.append(char(scan.se));
    out.append(char(scan.ah << 4 | scan.al));

    const qint64 blocks = ComponentBlocks(frame, component);
    std::vector<std::uint64_t> &map = maps[std::size_t(component)];
    map.resize(std::size_t(blocks));
    RandomScanWriter writer(scan, table, map);
    const qint64 interval = frame.restartInterval > 0 ? frame.restartInterval : blocks;
    qint64 written = 0;
    for (qint64 first = 0; first < blocks; first += interval, ++written) {
        if (scan.intervals >= 0 && written == scan.intervals)
            break;
        if (first > 0)
            PutMarker(out, 0xD0 + int((written - 1) & 7));
        writer.PutInterval(out, first, std::min(interval, blocks - first));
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
    Nonzero nonzero{};
    BlockMaps maps(std::size_t(frame.components));
    for (const Scan &scan : scans) {
        if (scan.seed != 0 && scan.se > 0 && scan.components.size() == 1 && frame.progressive)
            PutRandomScan(out, frame, scan, maps);
        else
            PutScan(out, frame, scan, nonzero);
    }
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

QList<Scan> Chain(const Frame &frame, int al, int refinements, quint32 seed, int density,
                  int addDensity, int se)
{
    QList<Scan> scans = {{AllComponents(frame), 0, 0, 0, 0}};
    quint32 next = seed;
    for (int c = 0; c < frame.components; ++c) {
        Scan first{{c}, 1, se, 0, al};
        first.seed = next++;
        first.density = density;
        scans.append(first);
    }
    for (int i = 0; i < refinements; ++i) {
        const int ah = al - i % std::max(al, 1);
        for (int c = 0; c < frame.components; ++c) {
            Scan refinement{{c}, 1, se, ah, ah - 1};
            refinement.seed = next++;
            refinement.density = addDensity;
            scans.append(refinement);
        }
    }
    return scans;
}

qint64 FrameBlocks(const Frame &frame)
{
    qint64 blocks = 0;
    for (int c = 0; c < frame.components; ++c)
        blocks += ComponentBlocks(frame, c);
    return blocks;
}
