// The edge search of the decoding work budget: for each frame, the costliest
// file that the budget accepts among hostile but valid files of every family
// (tests/support/scanfile.h writes them), against the costliest file that a
// real encoder writes for the frame, measured side by side.
//
//   bench_decodingwork search FRAME [REPETITIONS]
//   bench_decodingwork refusal FRAME [REPETITIONS]
//   bench_decodingwork price FRAME [REPETITIONS]
//   bench_decodingwork chain WIDTH HEIGHT COMPONENTS AL REFINEMENTS DENSITY ADD OUT
//   bench_decodingwork --ask FILE...
//
// FRAME is gray12 (4000 x 3000 gray), yuv444 and yuv420 (6000 x 4000; and
// yuv420-4x1, yuv420-4x2 and yuv420-1x4 with the luma sampled so), cmyk
// and ycck (4000 x 3000), gray16k (16384 x 16384 gray), yuv420-3x1, the
// mid-size and small gray frames gray64, gray128, gray256, gray480, gray1024,
// gray2048 and gray2600 (N x N), gray8x65496, yuv444-1000 (1000 x 1000) and
// yuv420-2000 (2000 x 1500).
// The reference is cjpeg -quality 100 -progressive -optimize on noise, with
// -sample 1x1 for colour (4:4:4 also for a 4:2:0 frame) and -grayscale for
// gray; for CMYK libjpeg's own encoder at quality 100, progressive.
//
// search: every family is grown as far as the budget lets it (the count of
// repeated scans by bisection, on the frame itself or, for the large frames,
// on a smaller frame of the same kind with the same blocks per pixel and no
// allowance in play) and screened over its code lengths, value bits, byte
// stuffing and restart markers by the CPU time of one decode on a smaller
// frame; the three costliest are then decoded at the frame's size, in turn
// with the reference, REPETITIONS times each (the median is printed), so that
// the load of a busy machine falls on all alike. Decoding is DecodeJpeg on
// the bytes in memory, as a load does after reading the file.
//
// price: what each kind of scan costs on the frame, decoded by the library
// alone whether or not the budget takes it in: dense sweeps, refinements over
// zero coefficients, DC scans, and chains of random refinements (the random
// bits from a fixed seed) of several densities.
//
// chain: writes one file of the chain, gray or YCbCr 4:4:4.
//
// refusal: the CPU time of loading a refused file (open, read, count,
// refuse) against reading a file of the same size whole, in turn; then the
// load's steps each on their own: the open with its lock, the turn with the
// claim of the read buffer (the memory room read from the system), the buffer
// mapped and read into, and the header and the count over the bytes in
// memory.
//
// --ask: whether the budget takes each file in, the share of the budget that
// it counts, and what the count and a decode of it cost.

#include "base/exception.h"
#include "graphics/decodingwork.h"
#include "graphics/jpegdecoder.h"
#include "graphics/picturefile.h"
#include "graphics/tpicture.h"
#include "memory/mappedbuffer.h"
#include "memory/memorypolicy.h"
#include "support/scanfile.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Whether the decoder takes the file in: the count that DecodeJpeg makes
// before it decodes a scan, without the decoding.
bool Accepted(const QByteArray &file)
{
    JpegDecompressor d;
    return d.ReadHeader(reinterpret_cast<const unsigned char *>(file.constData()),
                        std::size_t(file.size())) &&
           !d.info.arith_code &&
           DecodingWork::WithinBudget(d.info, d.info.src->next_input_byte,
                                      d.info.src->bytes_in_buffer);
}

// The CPU time of one decode; negative when it fails.
double DecodeSeconds(const QByteArray &file)
{
    const double start = CpuSeconds();
    try {
        const QImage image = DecodeJpeg(reinterpret_cast<const unsigned char *>(file.constData()),
                                        std::size_t(file.size()));
        if (image.isNull())
            return -1;
    } catch (const Exception &) {
        return -1;
    }
    return CpuSeconds() - start;
}

// The CPU time of one decode by the library alone, without the budget's
// count: what a file costs whether or not the budget takes it in; negative
// when the library fails.
double RawDecodeSeconds(const QByteArray &file)
{
    JpegDecompressor d;
    const double start = CpuSeconds();
    if (!d.ReadHeader(reinterpret_cast<const unsigned char *>(file.constData()),
                      std::size_t(file.size())))
        return -1;
    const bool ok = d.Run([&] {
        d.info.out_color_space =
            d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK
                ? JCS_CMYK
                : JCS_EXT_BGRA;
        jpeg_start_decompress(&d.info);
        std::vector<JSAMPLE> row(std::size_t(d.info.output_width) * 4);
        JSAMPROW rows[] = {row.data()};
        while (d.info.output_scanline < d.info.output_height)
            jpeg_read_scanlines(&d.info, rows, 1);
        jpeg_finish_decompress(&d.info);
    });
    return ok ? CpuSeconds() - start : -1;
}

struct FrameKind
{
    const char *name;
    int width, height, components, lumaH, lumaV;
    // A smaller frame of the same kind on which to screen, with blocks enough
    // that no allowance plays a part; the frame itself when it is small.
    int screenWidth, screenHeight;
};

const FrameKind kFrames[] = {
    {"gray12", 4000, 3000, 1, 1, 1, 1600, 1200},
    {"yuv444", 6000, 4000, 3, 1, 1, 1200, 800},
    {"yuv420", 6000, 4000, 3, 2, 2, 1800, 1200},
    {"yuv420-4x1", 6000, 4000, 3, 4, 1, 1800, 1200},
    {"yuv420-4x2", 6000, 4000, 3, 4, 2, 1800, 1200},
    {"yuv420-1x4", 6000, 4000, 3, 1, 4, 1800, 1200},
    {"cmyk", 4000, 3000, 4, 1, 1, 1000, 750},
    {"gray16k", 16384, 16384, 1, 1, 1, 1600, 1200},
    {"gray256", 256, 256, 1, 1, 1, 256, 256},
    {"gray64", 64, 64, 1, 1, 1, 64, 64},
    {"yuv420-3x1", 6000, 4000, 3, 3, 1, 1800, 1200},
    {"ycck", 4000, 3000, -4, 1, 1, 1000, 750},
    {"gray128", 128, 128, 1, 1, 1, 128, 128},
    {"gray480", 480, 480, 1, 1, 1, 480, 480},
    {"gray1024", 1024, 1024, 1, 1, 1, 1024, 1024},
    {"gray2048", 2048, 2048, 1, 1, 1, 2048, 2048},
    {"gray2600", 2600, 2600, 1, 1, 1, 2600, 2600},
    {"gray8x65496", 8, 65496, 1, 1, 1, 8, 65496},
    {"yuv444-1000", 1000, 1000, 3, 1, 1, 1000, 1000},
    {"yuv420-2000", 2000, 1500, 3, 2, 2, 2000, 1500},
};

Frame MakeFrame(const FrameKind &kind, bool screen)
{
    Frame frame;
    frame.width = screen ? kind.screenWidth : kind.width;
    frame.height = screen ? kind.screenHeight : kind.height;
    frame.components = std::abs(kind.components);
    frame.ycck = kind.components < 0;
    frame.lumaH = kind.lumaH;
    frame.lumaV = kind.lumaV;
    return frame;
}

// The families of hostile files, each with the count of its repeated scans
// and the coding of its data.
struct Coding
{
    int codeLength = 8;
    int valueBits = 15;
    bool stuffed = false;
    bool restarts = false; // a restart marker after every MCU
    int sweeps = 1;        // before refinements: the sweeps at Al 1
    // The chain: the first sweep's Al, its chance of a nonzero coefficient
    // and the refinements' chance of adding one (out of 256).
    int al = 8;
    int density = 128;
    int add = 0;
};

enum class Family {
    Sweeps,
    OneCoefficient,
    DcOnly,
    Refinements,
    Empty,
    Sequential,
    Header,
    Chain,
    Zero
};

const char *FamilyName(Family family)
{
    switch (family) {
    case Family::Sweeps:
        return "dense sweeps 1-63";
    case Family::OneCoefficient:
        return "one-coefficient scans";
    case Family::DcOnly:
        return "DC-only scans";
    case Family::Refinements:
        return "sweeps at Al 1, then refinements";
    case Family::Empty:
        return "scans without data, restart after every MCU";
    case Family::Sequential:
        return "sequential, a scan for each component";
    case Family::Header:
        return "empty comments before the first scan, then dense sweeps x6";
    case Family::Chain:
        return "chain of random refinements";
    case Family::Zero:
        return "refinements over zero coefficients";
    }
    return "";
}

QByteArray FamilyFile(Frame frame, Family family, int count, const Coding &coding)
{
    QList<int> all;
    for (int c = 0; c < frame.components; ++c)
        all.append(c);
    auto dense = [&](QList<int> components, int ss, int se, int ah, int al) {
        Scan scan{components, ss, se, ah, al};
        scan.codeLength = coding.codeLength;
        scan.valueBits = coding.valueBits;
        scan.stuffed = coding.stuffed;
        return scan;
    };
    frame.restartInterval = coding.restarts ? 1 : 0;
    QList<Scan> scans;
    switch (family) {
    case Family::Sweeps:
        scans.append(dense(all, 0, 0, 0, 0));
        for (int i = 0; i < count; ++i)
            for (int c : all)
                scans.append(dense({c}, 1, 63, 0, 0));
        break;
    case Family::OneCoefficient:
        scans.append(dense(all, 0, 0, 0, 0));
        for (int i = 0; i < count; ++i)
            for (int c : all)
                scans.append(dense({c}, 1 + i % 63, 1 + i % 63, 0, 0));
        break;
    case Family::DcOnly:
        for (int i = 0; i < std::max(count, 1); ++i)
            scans.append(dense(all, 0, 0, 0, 0));
        break;
    case Family::Refinements:
        scans.append(dense(all, 0, 0, 0, 0));
        for (int i = 0; i < coding.sweeps; ++i)
            for (int c : all)
                scans.append(dense({c}, 1, 63, 0, 1));
        for (int i = 0; i < count; ++i)
            for (int c : all)
                scans.append(dense({c}, 1, 63, 1, 0));
        break;
    case Family::Empty: {
        frame.restartInterval = 1;
        scans.append(dense(all, 0, 0, 0, 0));
        for (int i = 0; i < count; ++i) {
            Scan scan{all, 0, 0, 1, 0};
            scan.intervals = 0;
            scans.append(scan);
        }
        break;
    }
    case Family::Sequential:
        frame.progressive = false;
        for (int c : all)
            scans.append(dense({c}, 0, 63, 0, 0));
        break;
    case Family::Header:
        // Each empty comment costs the library a marker read, and the header
        // has no bytes counted against the frame's.
        scans.append(dense(all, 0, 0, 0, 0));
        scans.front().before = QByteArray("\xFF\xFE\x00\x02", 4).repeated(count);
        for (int i = 0; i < 6; ++i)
            for (int c : all)
                scans.append(dense({c}, 1, 63, 0, 0));
        break;
    case Family::Chain:
        scans = Chain(frame, coding.al, count, 39, coding.density, coding.add);
        break;
    case Family::Zero:
        scans = RepeatedRefinement(frame, 0);
        for (int i = 0; i < count; ++i)
            for (int c : all)
                scans.append(Scan{{c}, 1, 63, 1, 0});
        break;
    }
    return ScanFile(frame, scans);
}

// The most repeated scans that the budget accepts, by bisection; -1 when
// none is.
int MostAccepted(const std::function<QByteArray(int)> &file, int cap)
{
    if (!Accepted(file(0)))
        return -1;
    int good = 0;
    int bad = 1;
    while (bad <= cap && Accepted(file(bad))) {
        good = bad;
        bad *= 2;
    }
    if (bad > cap)
        return good;
    while (bad - good > 1) {
        const int middle = (good + bad) / 2;
        (Accepted(file(middle)) ? good : bad) = middle;
    }
    return good;
}

bool RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Noise of the frame's size: bytes of every sample at random.
QByteArray Noise(int width, int height, int samples)
{
    QByteArray bytes(qsizetype(width) * height * samples + 4, Qt::Uninitialized);
    QRandomGenerator random(2026);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    bytes.chop(4);
    return bytes;
}

// The costliest file of a real encoder for the frame.
QByteArray Reference(const FrameKind &kind, int width, int height, const QTemporaryDir &dir)
{
    if (std::abs(kind.components) == 4) {
        const QByteArray noise = Noise(width, height, 4);
        jpeg_compress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = JDIMENSION(width);
        info.image_height = JDIMENSION(height);
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&info);
        if (kind.components < 0) {
            // YCCK, every component at full resolution like the frame.
            jpeg_set_colorspace(&info, JCS_YCCK);
            for (int c = 0; c < info.num_components; ++c)
                info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        }
        jpeg_set_quality(&info, 100, TRUE);
        jpeg_simple_progression(&info);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            auto *row = reinterpret_cast<JSAMPLE *>(const_cast<char *>(noise.constData())) +
                        std::size_t(info.next_scanline) * std::size_t(width) * 4;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        QByteArray file(reinterpret_cast<const char *>(buffer), qsizetype(size));
        std::free(buffer);
        return file;
    }
    const bool colour = kind.components == 3;
    const QString source = dir.filePath(QStringLiteral("noise.pnm"));
    const QString out = dir.filePath(QStringLiteral("reference.jpg"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return QByteArray();
        file.write(QByteArray(colour ? "P6\n" : "P5\n") + QByteArray::number(width) + ' ' +
                   QByteArray::number(height) + "\n255\n");
        file.write(Noise(width, height, colour ? 3 : 1));
    }
    QStringList arguments{QStringLiteral("-quality"), QStringLiteral("100"),
                          QStringLiteral("-optimize"), QStringLiteral("-progressive")};
    arguments << (colour ? QStringList{QStringLiteral("-sample"), QStringLiteral("1x1")}
                         : QStringList{QStringLiteral("-grayscale")})
              << QStringLiteral("-outfile") << out << source;
    const bool ok = RunTool(QStringLiteral("cjpeg"), arguments);
    QFile::remove(source);
    QFile file(out);
    if (!ok || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

struct Candidate
{
    Family family;
    Coding coding;
    int count = 0;
    double screenRatio = 0;
    QByteArray label;
};

QByteArray Label(const Candidate &c)
{
    QByteArray text = QByteArray(FamilyName(c.family)) + " x" + QByteArray::number(c.count);
    if (c.family == Family::Chain)
        return text + " after a sweep at Al " + QByteArray::number(c.coding.al) + ", density " +
               QByteArray::number(c.coding.density) + "/256, adding " +
               QByteArray::number(c.coding.add) + "/256";
    if (c.family != Family::Empty && c.family != Family::Zero)
        text += ", " + QByteArray::number(c.coding.codeLength) + "-bit codes, " +
                QByteArray::number(c.coding.valueBits) + " value bits";
    if (c.coding.stuffed)
        text += ", stuffed";
    if (c.coding.restarts && c.family != Family::Empty && c.family != Family::Zero)
        text += ", restart after every MCU";
    if (c.family == Family::Refinements)
        text += ", after " + QByteArray::number(c.coding.sweeps) + " sweeps";
    return text;
}

int Search(const FrameKind &kind, int repetitions)
{
    QTemporaryDir dir;
    const Frame screen = MakeFrame(kind, true);
    const Frame full = MakeFrame(kind, false);
    const bool same = screen.width == full.width && screen.height == full.height;
    const QByteArray screenReference = Reference(kind, screen.width, screen.height, dir);
    if (screenReference.isEmpty() || !Accepted(screenReference)) {
        std::fprintf(stderr, "the reference is refused or could not be made\n");
        return 1;
    }
    std::vector<double> referenceTimes;
    for (int i = 0; i < 3; ++i)
        referenceTimes.push_back(DecodeSeconds(screenReference));
    const double screenSeconds = Median(referenceTimes);
    std::fprintf(stderr, "%s: screening on %d x %d, reference %.3f s\n", kind.name, screen.width,
                 screen.height, screenSeconds);

    std::vector<Candidate> candidates;
    const Family families[] = {Family::Sweeps,      Family::OneCoefficient, Family::DcOnly,
                               Family::Refinements, Family::Empty,          Family::Sequential,
                               Family::Header,      Family::Chain,          Family::Zero};
    for (Family family : families) {
        std::vector<Coding> codings;
        const bool valued = family != Family::Empty && family != Family::Refinements;
        for (int length : {1, 8, 12, 16})
            for (int value : valued ? std::vector<int>{1, 4, 8, 15} : std::vector<int>{1})
                for (bool stuffed : {false, true})
                    for (bool restarts : {false, true})
                        codings.push_back({length, value, stuffed, restarts});
        if (family == Family::Refinements) {
            const std::vector<Coding> once = codings;
            for (int sweeps : {2, 4, 6})
                for (Coding coding : once) {
                    coding.sweeps = sweeps;
                    codings.push_back(coding);
                }
        }
        if (family == Family::Empty || family == Family::Zero)
            codings = {Coding{}};
        if (family == Family::Header)
            codings = {Coding{1, 1, false, false}};
        if (family == Family::Chain) {
            codings.clear();
            for (int al : {2, 8, 13})
                for (int density : {8, 16, 32, 64, 128, 192, 255})
                    for (int add : {0, 8, 32}) {
                        Coding coding;
                        coding.al = al;
                        coding.density = density;
                        coding.add = add;
                        codings.push_back(coding);
                    }
        }
        for (const Coding &coding : codings) {
            const int cap = family == Family::Sequential ? 0
                            : family == Family::Header   ? 1 << 24
                            : family == Family::Chain    ? 4000
                                                         : 100000;
            auto make = [&](int count) { return FamilyFile(screen, family, count, coding); };
            const int most = family == Family::Sequential ? (Accepted(make(1)) ? 1 : -1)
                                                          : MostAccepted(make, cap);
            if (most < 0)
                continue;
            Candidate candidate{family, coding, most, 0, QByteArray()};
            const double seconds = DecodeSeconds(make(most));
            if (seconds < 0) {
                std::fprintf(stderr, "the decoder fails on an accepted file\n");
                return 1;
            }
            candidate.screenRatio = seconds / screenSeconds;
            candidate.label = Label(candidate);
            std::fprintf(stderr, "  %-90s %.2f\n", candidate.label.constData(),
                         candidate.screenRatio);
            candidates.push_back(candidate);
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.screenRatio > b.screenRatio; });
    candidates.resize(std::min<std::size_t>(candidates.size(), 3));

    // At the frame's size, in turn with the reference.
    const QByteArray reference =
        same ? screenReference : Reference(kind, full.width, full.height, dir);
    std::vector<QByteArray> files{reference};
    for (Candidate &candidate : candidates) {
        QByteArray file = FamilyFile(full, candidate.family, candidate.count, candidate.coding);
        // The count found on the smaller frame holds for the frame when the
        // next one is refused there too; otherwise look again.
        if (!Accepted(file) ||
            (candidate.family != Family::Sequential &&
             Accepted(FamilyFile(full, candidate.family, candidate.count + 1, candidate.coding)))) {
            candidate.count = MostAccepted(
                [&](int count) {
                    return FamilyFile(full, candidate.family, count, candidate.coding);
                },
                100000);
            file =
                FamilyFile(full, candidate.family, std::max(candidate.count, 0), candidate.coding);
            candidate.label = Label(candidate);
        }
        files.push_back(file);
    }
    std::vector<std::vector<double>> times(files.size());
    for (int r = 0; r < repetitions; ++r)
        for (std::size_t f = 0; f < files.size(); ++f)
            times[f].push_back(DecodeSeconds(files[f]));
    const double referenceSeconds = Median(times[0]);
    std::vector<double> countTimes;
    for (int r = 0; r < 5; ++r) {
        const double start = CpuSeconds();
        Accepted(reference);
        countTimes.push_back(CpuSeconds() - start);
    }
    std::printf("\n%s, %d x %d, %d components, luma %dx%d; CPU of a decode, median of %d, in "
                "turn with the reference\n\n",
                kind.name, full.width, full.height, full.components, kind.lumaH, kind.lumaV,
                repetitions);
    std::printf("| File | MB | CPU s | Against the reference |\n|---|---|---|---|\n");
    std::printf("| reference | %.1f | %.3f | 1.00 |\n", double(reference.size()) / 1e6,
                referenceSeconds);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double seconds = Median(times[i + 1]);
        std::printf("| %s | %.1f | %.3f | %.2f |\n", candidates[i].label.constData(),
                    double(files[i + 1].size()) / 1e6, seconds, seconds / referenceSeconds);
    }
    std::printf("\nThe count of the reference's work (header and count, median of 5): %.1f ms, "
                "%.1f %% of its decode\n",
                Median(countTimes) * 1e3, Median(countTimes) / referenceSeconds * 100);
    std::fflush(stdout);
    return 0;
}

// A refused file against reading a file of its size, for two files: dense
// sweeps over the bytes, refused on their size, and refinements within the
// bytes but over the passes, refused after the search through all their data.
int Refusal(const FrameKind &kind, int repetitions)
{
    QTemporaryDir dir;
    const Frame frame = MakeFrame(kind, false);
    // Stuffed data, an FF byte in every two, within the bytes, and then scans
    // without data over the passes: the search for the scans goes through
    // all of it.
    QList<Scan> stuffed;
    QList<int> all;
    for (int c = 0; c < frame.components; ++c)
        all.append(c);
    stuffed.append(Scan{all, 0, 0, 0, 0});
    for (int i = 0; i < 3; ++i)
        for (int c : all) {
            Scan scan{{c}, 1, 63, 0, 0};
            scan.codeLength = 1;
            scan.stuffed = true;
            stuffed.append(scan);
        }
    for (int i = 0; i < 80; ++i)
        for (int c : all)
            stuffed.append(Scan{{c}, 1, 63, 0, 0});
    const struct
    {
        const char *name;
        QByteArray file;
    } files[] = {
        {"over the bytes", FamilyFile(frame, Family::Sweeps, 4, {8, 15, true, false})},
        {"over the work", FamilyFile(frame, Family::Refinements, 9, {1, 1, false, false})},
        {"over the work after stuffed data", ScanFile(frame, stuffed)},
    };
    for (const auto &refused : files) {
        if (Accepted(refused.file)) {
            std::fprintf(stderr, "the file %s is accepted\n", refused.name);
            return 1;
        }
        const QString path = dir.filePath(QStringLiteral("refused.jpg"));
        const QString plain = dir.filePath(QStringLiteral("plain.bin"));
        for (const QString &name : {path, plain}) {
            QFile file(name);
            if (!file.open(QIODevice::WriteOnly) || file.write(refused.file) != refused.file.size())
                return 1;
        }
        std::vector<double> load;
        std::vector<double> read;
        for (int r = 0; r < repetitions; ++r) {
            TPicture picture;
            double start = CpuSeconds();
            try {
                picture.LoadFromFile(path);
            } catch (const Exception &) {
            }
            load.push_back(CpuSeconds() - start);
            start = CpuSeconds();
            QFile file(plain);
            if (!file.open(QIODevice::ReadOnly) || file.readAll().size() != refused.file.size())
                return 1;
            read.push_back(CpuSeconds() - start);
        }
        std::printf("%s, refused %s, %.1f MB: load %.1f ms, read %.1f ms, %.2f times (CPU, medians "
                    "of %d in turn)\n",
                    kind.name, refused.name, double(refused.file.size()) / 1e6, Median(load) * 1e3,
                    Median(read) * 1e3, Median(load) / Median(read), repetitions);
        const std::size_t size = std::size_t(refused.file.size());
        const QByteArray pathName = path.toLocal8Bit();
        const std::function<void()> steps[] = {
            [&] {
                PictureFile file(path);
                file.ReadStart();
            },
            [&] {
                const MemoryTurn turn;
                ClaimRoom(qint64(size), QString());
            },
            [&] {
                MappedBuffer buffer;
                const int fd = ::open(pathName.constData(), O_RDONLY | O_CLOEXEC);
                for (std::size_t done = 0; buffer.Map(size) && done < size;) {
                    const ssize_t got = ::read(fd, buffer.Data() + done, size - done);
                    if (got <= 0)
                        break;
                    done += std::size_t(got);
                }
                ::close(fd);
            },
            [&] {
                try {
                    DecodeJpeg(reinterpret_cast<const unsigned char *>(refused.file.constData()),
                               size);
                } catch (const Exception &) {
                }
            },
        };
        std::vector<std::vector<double>> times(std::size(steps));
        for (int r = 0; r < repetitions; ++r)
            for (std::size_t i = 0; i < std::size(steps); ++i) {
                const double start = CpuSeconds();
                steps[i]();
                times[i].push_back(CpuSeconds() - start);
            }
        std::printf("  its steps: open %.3f ms, turn and claim %.3f ms, buffer %.3f ms, header and "
                    "count %.3f ms (CPU, medians of %d)\n",
                    Median(times[0]) * 1e3, Median(times[1]) * 1e3, Median(times[2]) * 1e3,
                    Median(times[3]) * 1e3, repetitions);
    }
    return 0;
}

// What each kind of random scan costs on the frame, the budget aside: the
// chain with none and with some refinements, the reference beside them.
int Price(const FrameKind &kind, int repetitions)
{
    QTemporaryDir dir;
    const Frame frame = MakeFrame(kind, false);
    const double blocks = double(FrameBlocks(frame));
    const QByteArray reference = Reference(kind, frame.width, frame.height, dir);
    struct Variant
    {
        int al, refinements, density, add;
    };
    const Variant variants[] = {{8, 0, 128, 0}, {8, 8, 128, 0}, {8, 8, 255, 0}, {8, 8, 64, 0},
                                {8, 8, 32, 0},  {8, 8, 16, 0},  {8, 8, 8, 0},   {8, 8, 4, 0},
                                {8, 8, 2, 0},   {8, 8, 4, 4},   {8, 8, 128, 8}, {8, 8, 16, 16},
                                {8, 8, 2, 2},   {8, 8, 192, 0}};
    std::vector<QByteArray> files{reference};
    for (const Variant &v : variants)
        files.push_back(ScanFile(frame, Chain(frame, v.al, v.refinements, 39, v.density, v.add)));
    std::vector<std::vector<double>> times(files.size());
    for (int r = 0; r < repetitions; ++r)
        for (std::size_t f = 0; f < files.size(); ++f)
            times[f].push_back(RawDecodeSeconds(files[f]));
    const double ref = Median(times[0]);
    std::printf("%s: reference %.1f bytes a block, %.0f ns a block\n", kind.name,
                double(reference.size()) / blocks, ref / blocks * 1e9);
    const double base = Median(times[1]);
    {
        // Other kinds: dense first sweeps, refinements over zero
        // coefficients, DC scans.
        const struct
        {
            const char *name;
            QByteArray none, some;
            int count;
        } kinds[] = {
            {"dense sweep, 1-bit codes, 1 value bit", FamilyFile(frame, Family::Sweeps, 0, {1, 1}),
             FamilyFile(frame, Family::Sweeps, 4, {1, 1}), 4},
            {"dense sweep, 8-bit codes, 15 value bits",
             FamilyFile(frame, Family::Sweeps, 0, {8, 15}),
             FamilyFile(frame, Family::Sweeps, 1, {8, 15}), 1},
            {"refinement over zeros", ScanFile(frame, RepeatedRefinement(frame, 0)),
             ScanFile(frame, RepeatedRefinement(frame, 40)), 40},
            {"DC scan, 1-bit codes, 1 value bit", FamilyFile(frame, Family::DcOnly, 1, {1, 1}),
             FamilyFile(frame, Family::DcOnly, 11, {1, 1}), 10},
            {"DC scan, zero", FamilyFile(frame, Family::DcOnly, 1, {1, 0}),
             FamilyFile(frame, Family::DcOnly, 11, {1, 0}), 10},
        };
        for (const auto &k : kinds) {
            std::vector<double> a, b;
            for (int r = 0; r < repetitions; ++r) {
                a.push_back(RawDecodeSeconds(k.none));
                b.push_back(RawDecodeSeconds(k.some));
            }
            const double extra = Median(b) - Median(a);
            const double bytes = double(k.some.size() - k.none.size()) / k.count;
            std::printf("%s: a scan %.1f bytes a block, %.1f ns a block, %.2f ns a byte\n", k.name,
                        bytes / blocks, extra / k.count / blocks * 1e9,
                        bytes > 0 ? extra / k.count / bytes * 1e9 : 0.0);
        }
    }
    for (std::size_t i = 0; i < std::size(variants); ++i) {
        const Variant &v = variants[i];
        const double t = Median(times[i + 1]);
        std::printf("chain Al %d, %d refinements, density %d, add %d: %.1f bytes a block, %.0f ns "
                    "a block, %.2f x the reference, a refinement %.0f ns a block\n",
                    v.al, v.refinements, v.density, v.add, double(files[i + 1].size()) / blocks,
                    t / blocks * 1e9, t / ref,
                    v.refinements ? (t - base) / blocks / v.refinements * 1e9 : 0.0);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--ask") {
        for (int i = 2; i < argc; ++i) {
            QFile file(QString::fromLocal8Bit(argv[i]));
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            const QByteArray bytes = file.readAll();
            std::vector<double> count;
            std::vector<double> decode;
            bool accepted = false;
            for (int r = 0; r < 5; ++r) {
                const double start = CpuSeconds();
                accepted = Accepted(bytes);
                count.push_back(CpuSeconds() - start);
                decode.push_back(accepted ? DecodeSeconds(bytes) : 0);
            }
            double share = -1;
            {
                JpegDecompressor d;
                if (d.ReadHeader(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                 std::size_t(bytes.size())))
                    share = DecodingWork::WorkShare(d.info, d.info.src->next_input_byte,
                                                    d.info.src->bytes_in_buffer, true);
            }
            std::printf("%s: %s, %.3f of the budget; the count %.2f ms, a decode %.1f ms (CPU, "
                        "medians of 5)\n",
                        argv[i], accepted ? "accepted" : "refused", share, Median(count) * 1e3,
                        Median(decode) * 1e3);
        }
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_decodingwork search|refusal FRAME [REPETITIONS]\n"
                             "       bench_decodingwork --ask FILE...\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    if (mode == "chain" && argc == 10) {
        // chain WIDTH HEIGHT COMPONENTS AL REFINEMENTS DENSITY ADD OUT: one
        // file of the chain, gray or YCbCr 4:4:4, from the seed 39.
        Frame frame;
        frame.width = std::atoi(argv[2]);
        frame.height = std::atoi(argv[3]);
        frame.components = std::atoi(argv[4]);
        QFile out(QString::fromLocal8Bit(argv[9]));
        return out.open(QIODevice::WriteOnly) &&
                       out.write(
                           ScanFile(frame, Chain(frame, std::atoi(argv[5]), std::atoi(argv[6]), 39,
                                                 std::atoi(argv[7]), std::atoi(argv[8])))) > 0
                   ? 0
                   : 1;
    }
    if (mode == "write" && argc == 10) {
        // write FRAME FAMILY COUNT LENGTH VALUE STUFFED RESTARTS OUT: one file
        // of a family (0 sweeps, 1 one-coefficient, 2 DC-only, 3
        // refinements, 4 empty, 5 sequential) on the frame.
        for (const FrameKind &kind : kFrames) {
            if (QByteArray(argv[2]) != kind.name)
                continue;
            const Coding coding{std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]) != 0,
                                std::atoi(argv[8]) != 0};
            QFile out(QString::fromLocal8Bit(argv[9]));
            return out.open(QIODevice::WriteOnly) &&
                           out.write(FamilyFile(MakeFrame(kind, false), Family(std::atoi(argv[3])),
                                                std::atoi(argv[4]), coding)) > 0
                       ? 0
                       : 1;
        }
    }
    const int repetitions = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 3;
    for (const FrameKind &kind : kFrames) {
        if (QByteArray(argv[2]) != kind.name)
            continue;
        if (mode == "price")
            return Price(kind, repetitions);
        return mode == "refusal" ? Refusal(kind, repetitions) : Search(kind, repetitions);
    }
    std::fprintf(stderr, "no frame %s\n", argv[2]);
    return 2;
}
