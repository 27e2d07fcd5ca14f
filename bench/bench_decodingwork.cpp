// What the costliest files that the decoding work budget accepts cost,
// against the costliest file that a real encoder writes for the same frame:
// cjpeg -quality 100 -sample 1x1 -progressive -optimize for colour (the same
// with -grayscale for gray) on noise, where every block is as dense as a
// real encoder makes it. Each hostile kind is grown from a real encoder's
// file, one scan of it repeated as often as the budget lets the file through
// (the first count that fails is shown beside it), and measured in CPU time
// of the one-file load as a scene does it (open, read, decode).
//
//   bench_decodingwork WIDTH HEIGHT colour|gray [REPETITIONS]
//   bench_decodingwork --ask FILE...   whether the budgets take each file in
//
// Needs cjpeg on the PATH. Prints a Markdown table: the kind, the scan
// repeated, how often, the file's size, the median CPU time (user and
// system) and its ratio to the reference. The frames of the table in
// docs/decoding-work.md are 6000 4000 colour and 16384 16384 gray.

#include "base/exception.h"
#include "graphics/decodingwork.h"
#include "graphics/tpicture.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <jpeglib.h>
#include <limits>
#include <optional>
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

// A segment of a JPEG file: a marker with its bytes; a scan's segment holds
// its header and its entropy-coded data, restart markers included.
struct Segment
{
    int marker;
    QByteArray bytes;
};

QList<Segment> Segments(const QByteArray &file)
{
    QList<Segment> segments{{0xD8, file.left(2)}};
    qsizetype at = 2;
    while (at + 4 <= file.size() && uchar(file[at]) == 0xFF) {
        const int marker = uchar(file[at + 1]);
        if (marker == 0xD9) {
            segments.append({marker, file.mid(at, 2)});
            break;
        }
        qsizetype end = at + 2 + (uchar(file[at + 2]) << 8 | uchar(file[at + 3]));
        if (marker == 0xDA) {
            for (;;) {
                end = file.indexOf('\xFF', end);
                if (end < 0 || end + 1 >= file.size())
                    return segments;
                const int next = uchar(file[end + 1]);
                if (next != 0 && (next < 0xD0 || next > 0xD7))
                    break;
                end += 2;
            }
        }
        segments.append({marker, file.mid(at, end - at)});
        at = end;
    }
    return segments;
}

// The scan header's fields: Ss, Se, Ah and Al, and its component count.
struct ScanHeader
{
    int components, ss, se, ah, al;
};

ScanHeader Header(const QByteArray &scan)
{
    const int n = uchar(scan[4]);
    const int approximation = uchar(scan[7 + 2 * n]);
    return {n, uchar(scan[5 + 2 * n]), uchar(scan[6 + 2 * n]), approximation >> 4,
            approximation & 15};
}

// The file with its index-th segment repeated copies more times right after
// it.
QByteArray Repeated(const QList<Segment> &segments, qsizetype index, int copies)
{
    QByteArray file;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        file += segments[i].bytes;
        if (i == index)
            file += segments[i].bytes.repeated(copies);
    }
    return file;
}

struct Checker
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf escape{};
};

[[noreturn]] void CheckerError(j_common_ptr info)
{
    std::longjmp(static_cast<Checker *>(info->client_data)->escape, 1);
}

void Quiet(j_common_ptr, int) {}

// What the file asks for: whether the decoder takes it in, or refuses it
// before decoding it for asking more than its budgets, and its coded work as
// a share of the coded budget.
struct Asked
{
    bool accepted = false;
    double codedShare = 0;
};

Asked Ask(const QByteArray &file)
{
    Checker c;
    c.info.err = jpeg_std_error(&c.errors);
    c.errors.error_exit = CheckerError;
    c.errors.emit_message = Quiet;
    c.info.client_data = &c;
    jpeg_create_decompress(&c.info);
    Asked asked;
    if (!setjmp(c.escape)) {
        jpeg_mem_src(&c.info, reinterpret_cast<const unsigned char *>(file.constData()),
                     static_cast<unsigned long>(file.size()));
        jpeg_read_header(&c.info, TRUE);
        jpeg_calc_output_dimensions(&c.info);
        const unsigned char *data = c.info.src->next_input_byte;
        const std::size_t size = c.info.src->bytes_in_buffer;
        asked.accepted = DecodingWork::WithinBudget(c.info, data, size);
        asked.codedShare = double(DecodingWork::CodedWork(
                               c.info, data, size, std::numeric_limits<std::int64_t>::max())) /
                           double(DecodingWork::CodedBudget(c.info));
    }
    jpeg_destroy_decompress(&c.info);
    return asked;
}

bool Accepted(const QByteArray &file)
{
    return Ask(file).accepted;
}

// The most copies of the segment that the budget accepts (up to a cap), by
// bisection; nothing when not even the file itself is accepted.
std::optional<int> MostCopies(const QList<Segment> &segments, qsizetype index)
{
    if (!Accepted(Repeated(segments, index, 0)))
        return std::nullopt;
    int good = 0;
    int bad = 1;
    while (bad <= 4096 && Accepted(Repeated(segments, index, bad))) {
        good = bad;
        bad *= 2;
    }
    if (bad > 4096)
        return good;
    while (bad - good > 1) {
        const int middle = (good + bad) / 2;
        (Accepted(Repeated(segments, index, middle)) ? good : bad) = middle;
    }
    return good;
}

// The median CPU time of loading the file as a scene does; negative when the
// load fails.
double LoadSeconds(const QString &path, int repetitions)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        TPicture picture;
        const double start = CpuSeconds();
        try {
            picture.LoadFromFile(path);
        } catch (const Exception &) {
            return -1;
        }
        times.push_back(CpuSeconds() - start);
    }
    return Median(times);
}

bool Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Noise, the densest picture for an encoder: every coefficient it codes is
// large.
bool WriteNoise(const QString &path, int width, int height, bool colour)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray(colour ? "P6\n" : "P5\n") + QByteArray::number(width) + ' ' +
               QByteArray::number(height) + "\n255\n");
    QRandomGenerator random(2026);
    const qsizetype rowBytes = qsizetype(width) * (colour ? 3 : 1);
    QByteArray row(rowBytes + 3, Qt::Uninitialized);
    for (int y = 0; y < height; ++y) {
        random.fillRange(reinterpret_cast<quint32 *>(row.data()), row.size() / 4);
        if (file.write(row.constData(), rowBytes) != rowBytes)
            return false;
    }
    return true;
}

// A real encoder's file made to decode slowly without breaking a rule: the
// noise coded by libjpeg in one sequential scan per component, with Huffman
// tables whose every code is 16 bits long, which the decoder cannot look up
// at once. Empty when the picture cannot be read.
QByteArray LongCodes(const QString &noise, bool colour)
{
    QImageReader reader(noise);
    reader.setAllocationLimit(0); // a frame of 16384 x 16384 is far over Qt's limit
    QImage picture = reader.read();
    if (picture.isNull())
        return QByteArray();
    picture = picture.convertToFormat(colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(picture.width());
    info.image_height = JDIMENSION(picture.height());
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    info.optimize_coding = FALSE;
    jpeg_scan_info scans[3] = {};
    for (int i = 0; i < info.num_components; ++i) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
        scans[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
    }
    info.scan_info = scans;
    info.num_scans = info.num_components;
    for (int t = 0; t < 2; ++t) {
        JHUFF_TBL *ac = info.ac_huff_tbl_ptrs[t];
        JHUFF_TBL *dc = info.dc_huff_tbl_ptrs[t];
        std::fill(std::begin(ac->bits), std::end(ac->bits), 0);
        std::fill(std::begin(dc->bits), std::end(dc->bits), 0);
        ac->bits[16] = 255;
        dc->bits[16] = 16;
        for (int i = 0; i < 255; ++i)
            ac->huffval[i] = UINT8(i);
        for (int i = 0; i < 16; ++i)
            dc->huffval[i] = UINT8(i);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = picture.scanLine(int(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray file(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return file;
}

struct Kind
{
    const char *name;
    const char *encoding; // which real file it grows from
    // Which scan of it is repeated: the first one for which this holds.
    bool (*pick)(const ScanHeader &);
};

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--ask") {
        for (int i = 2; i < argc; ++i) {
            QFile file(QString::fromLocal8Bit(argv[i]));
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            const Asked asked = Ask(file.readAll());
            std::printf("%s: %s, coded work %.2f of the budget\n", argv[i],
                        asked.accepted ? "accepted" : "refused", asked.codedShare);
        }
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_decodingwork WIDTH HEIGHT colour|gray [REPETITIONS]\n");
        return 2;
    }
    const int width = QByteArray(argv[1]).toInt();
    const int height = QByteArray(argv[2]).toInt();
    const bool colour = QByteArray(argv[3]) == "colour";
    const int repetitions = argc > 4 ? QByteArray(argv[4]).toInt() : 3;
    QTemporaryDir dir;
    const QString noise = dir.filePath(QStringLiteral("noise.pnm"));
    if (width <= 0 || height <= 0 || repetitions <= 0 || !WriteNoise(noise, width, height, colour))
        return 2;

    QStringList common{QStringLiteral("-quality"), QStringLiteral("100"),
                       QStringLiteral("-optimize")};
    if (colour)
        common << QStringLiteral("-sample") << QStringLiteral("1x1");
    else
        common << QStringLiteral("-grayscale");
    const QString sequentialScript = dir.filePath(QStringLiteral("sequential.txt"));
    {
        QFile script(sequentialScript);
        script.open(QIODevice::WriteOnly);
        script.write(colour ? "0;\n1;\n2;\n" : "0;\n");
    }
    const struct
    {
        const char *name;
        QStringList options;
    } encodings[] = {
        {"progressive", {QStringLiteral("-progressive")}},
        {"sequential", {QStringLiteral("-scans"), sequentialScript}},
        {"restarts",
         {QStringLiteral("-progressive"), QStringLiteral("-restart"), QStringLiteral("1B")}},
    };
    QMap<QByteArray, QList<Segment>> files;
    for (const auto &encoding : encodings) {
        const QString out = dir.filePath(QLatin1String(encoding.name) + QStringLiteral(".jpg"));
        if (!Run(QStringLiteral("cjpeg"), QStringList(common)
                                              << encoding.options << QStringLiteral("-outfile")
                                              << out << noise)) {
            std::fprintf(stderr, "cjpeg failed\n");
            return 1;
        }
        QFile file(out);
        file.open(QIODevice::ReadOnly);
        files[encoding.name] = Segments(file.readAll());
    }
    const QByteArray longCodes = LongCodes(noise, colour);
    if (!longCodes.isEmpty())
        files["long codes"] = Segments(longCodes);
    QFile::remove(noise);

    const Kind kinds[] = {
        {"reference: cjpeg -quality 100 -progressive -optimize", "progressive",
         [](const ScanHeader &) { return false; }},
        {"the same with a restart marker after every MCU", "restarts",
         [](const ScanHeader &) { return false; }},
        {"dense sequential scan repeated", "sequential",
         [](const ScanHeader &h) { return h.ss == 0 && h.se == 63; }},
        {"dense first AC scan repeated", "progressive",
         [](const ScanHeader &h) { return h.ss > 0 && h.ah == 0 && h.se == 63; }},
        {"dense AC refinement scan repeated", "progressive",
         [](const ScanHeader &h) { return h.ss > 0 && h.ah > 0 && h.al == 0; }},
        {"DC refinement scan with a restart after every MCU repeated", "restarts",
         [](const ScanHeader &h) { return h.ss == 0 && h.ah > 0; }},
        {"sequential scan with 16-bit codes repeated (libjpeg, own tables)", "long codes",
         [](const ScanHeader &h) { return h.ss == 0 && h.se == 63; }},
    };

    std::printf("Frame %d x %d %s, CPU of the one-file load, median of %d\n\n", width, height,
                colour ? "colour" : "gray", repetitions);
    std::printf(
        "| File | Scan repeated | Copies (first refused) | MB | Coded work / budget | CPU s "
        "| Ratio |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    double reference = 0;
    for (const Kind &kind : kinds) {
        if (!files.contains(kind.encoding))
            continue;
        const QList<Segment> &segments = files[kind.encoding];
        qsizetype index = -1;
        for (qsizetype i = 0; i < segments.size() && index < 0; ++i) {
            if (segments[i].marker == 0xDA && kind.pick(Header(segments[i].bytes)))
                index = i;
        }
        QByteArray file;
        QByteArray scan = "-";
        QByteArray copies = "-";
        if (index >= 0) {
            const ScanHeader h = Header(segments[index].bytes);
            scan = QByteArray::number(h.components) + " comp. " + QByteArray::number(h.ss) + '-' +
                   QByteArray::number(h.se) + " Ah " + QByteArray::number(h.ah) + " Al " +
                   QByteArray::number(h.al);
            const std::optional<int> most = MostCopies(segments, index);
            if (!most) {
                std::printf("| %s | %s | refused | | | | |\n", kind.name, scan.constData());
                continue;
            }
            copies = QByteArray::number(*most) + " (" + QByteArray::number(*most + 1) + ')';
            file = Repeated(segments, index, *most);
        } else {
            file = Repeated(segments, 0, 0);
            if (!Accepted(file))
                copies = "refused";
        }
        const QString path = dir.filePath(QStringLiteral("kind.jpg"));
        {
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(file);
        }
        const double seconds = LoadSeconds(path, repetitions);
        if (reference == 0)
            reference = seconds;
        if (seconds < 0) {
            std::printf("| %s | %s | refused | %.1f | %.2f | | |\n", kind.name, scan.constData(),
                        double(file.size()) / 1e6, Ask(file).codedShare);
            continue;
        }
        std::printf("| %s | %s | %s | %.1f | %.2f | %.2f | %.2f |\n", kind.name, scan.constData(),
                    copies.constData(), double(file.size()) / 1e6, Ask(file).codedShare, seconds,
                    seconds / reference);
        std::fflush(stdout);
    }
    return 0;
}
