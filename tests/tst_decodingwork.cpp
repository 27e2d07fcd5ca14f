#include "base/exception.h"
#include "graphics/decodingwork.h"
#include "graphics/tjpegimage.h"
#include "graphics/tpicture.h"
#include "support/pictures.h"
#include "support/scanfile.h"
#include "support/tool.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csetjmp>
#include <ctime>
#include <limits>

namespace {

// Loads a file into a picture the way a picture view does: "ok WIDTHxHEIGHT"
// or "error MESSAGE", with the pixels on success.
QString Load(const QString &path, QImage *pixels = nullptr)
{
    TPicture picture;
    try {
        picture.LoadFromFile(path);
    } catch (const Exception &e) {
        return QStringLiteral("error ") + e.Message();
    }
    const auto *jpeg = dynamic_cast<const TJpegImage *>(picture.Graphic());
    if (!jpeg)
        return QStringLiteral("no JPEG picture");
    if (pixels)
        *pixels = jpeg->Image();
    return QStringLiteral("ok %1x%2").arg(jpeg->Width()).arg(jpeg->Height());
}

bool WriteFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

Frame Gray(int width, int height)
{
    return {width, height, 1, false};
}

Frame Colour(int width, int height, bool subsampled)
{
    return {width, height, 3, subsampled};
}

// The longest script that mozjpeg's scan optimisation can keep for YCbCr:
// the luma band split and coded three bits short with a refinement scan for
// each bit, each chroma component likewise two bits short, the DC of every
// component in a scan of its own.
QList<Scan> LongestOptimisedScans()
{
    QList<Scan> scans = {{{0}, 0, 0, 0, 0},  {{0}, 1, 8, 0, 3},  {{0}, 9, 63, 0, 3},
                         {{0}, 1, 63, 3, 2}, {{0}, 1, 63, 2, 1}, {{0}, 1, 63, 1, 0}};
    for (int c : {1, 2}) {
        scans.append({{{c}, 0, 0, 0, 0},
                      {{c}, 1, 8, 0, 2},
                      {{c}, 9, 63, 0, 2},
                      {{c}, 1, 63, 2, 1},
                      {{c}, 1, 63, 1, 0}});
    }
    return scans;
}

// A legitimate script of fifteen scans, finer than any encoder's default:
// the luma band in five parts, every step of successive approximation.
const char kFineScript[] = "0,1,2: 0-0, 0, 2;\n"
                           "0: 1-2, 0, 2;\n"
                           "0: 3-5, 0, 2;\n"
                           "0: 6-9, 0, 2;\n"
                           "0: 10-20, 0, 2;\n"
                           "0: 21-63, 0, 2;\n"
                           "1: 1-63, 0, 1;\n"
                           "2: 1-63, 0, 1;\n"
                           "0,1,2: 0-0, 2, 1;\n"
                           "0: 1-63, 2, 1;\n"
                           "0,1,2: 0-0, 1, 0;\n"
                           "1: 1-63, 1, 0;\n"
                           "2: 1-63, 1, 0;\n"
                           "0: 1-5, 1, 0;\n"
                           "0: 6-63, 1, 0;\n";

// The CPU time of the process so far, in seconds.
double CpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The scans of RepeatedRefinement with the refinement scans behind a marker
// that the library meets at a restart boundary: the first AC scan's data
// stops before its last restart interval, and the marker stands where the
// restart marker would. The library passes over a reserved marker there and
// looks for the next one, so it goes on to read every scan behind it.
QList<Scan> BehindRestartBoundary(Frame &frame, int refinements, const QByteArray &marker,
                                  int interval)
{
    frame.restartInterval = interval;
    QList<Scan> scans = RepeatedRefinement(frame, refinements);
    const int component = frame.components - 1;
    const int sampling = frame.subsampled && component == 0 ? 2 : 1;
    const int width = frame.subsampled ? (frame.width * sampling + 15) / 16 : (frame.width + 7) / 8;
    const int height =
        frame.subsampled ? (frame.height * sampling + 15) / 16 : (frame.height + 7) / 8;
    const qint64 blocks = qint64(width) * height;
    scans[frame.components].intervals = int((blocks + interval - 1) / interval) - 1;
    scans[frame.components + 1].before = marker;
    return scans;
}

// What the library makes of a file: whether it read the header, whether it
// came to the end of the picture without a fatal error, the work of the
// scans that it read (taken from the library's progress, as the decoder
// counts it), and the work that the count before decoding predicts.
struct LibraryCount
{
    bool header = false;
    bool finished = false;
    std::int64_t work = 0;
    std::int64_t predicted = 0;
};

struct CountingDecompressor
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf escape{};
    bool created = false;
    LibraryCount count;

    ~CountingDecompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

[[noreturn]] void CountingError(j_common_ptr info)
{
    std::longjmp(static_cast<CountingDecompressor *>(info->client_data)->escape, 1);
}

void IgnoreMessage(j_common_ptr, int) {}

template <class Stage> bool RunStage(CountingDecompressor &d, Stage &&stage)
{
    if (setjmp(d.escape))
        return false;
    stage();
    return true;
}

// Takes in every scan of the file in buffered-image mode, which decodes the
// scans' data into coefficients and nothing further.
LibraryCount CountWithLibrary(const QByteArray &data)
{
    CountingDecompressor d;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = CountingError;
    d.errors.emit_message = IgnoreMessage;
    d.info.client_data = &d;
    RunStage(d, [&] {
        jpeg_create_decompress(&d.info);
        d.created = true;
        jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char *>(data.constData()),
                     static_cast<unsigned long>(data.size()));
        jpeg_read_header(&d.info, TRUE);
        d.count.header = true;
        d.count.work = DecodingWork::CurrentScan(d.info);
        d.count.predicted =
            d.count.work + DecodingWork::FollowingScans(d.info, d.info.src->next_input_byte,
                                                        d.info.src->bytes_in_buffer,
                                                        std::numeric_limits<std::int64_t>::max());
        d.info.buffered_image = TRUE;
        jpeg_start_decompress(&d.info);
        for (;;) {
            const int result = jpeg_consume_input(&d.info);
            if (result == JPEG_REACHED_SOS)
                d.count.work += DecodingWork::CurrentScan(d.info);
            else if (result == JPEG_REACHED_EOI || result == JPEG_SUSPENDED)
                break;
        }
        d.count.finished = true;
    });
    return d.count;
}

// Noise of the given size, the densest picture for an encoder, coded by
// cjpeg at quality 100 with its options into path; the run of cjpeg.
ToolRun EncodeNoise(const QString &path, QSize size, bool colour, const QStringList &options)
{
    QImage noise(size, colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    QRandomGenerator random(22);
    for (int y = 0; y < size.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.bytesPerLine() / 4);
    const QString source = path + (colour ? QStringLiteral(".ppm") : QStringLiteral(".pgm"));
    if (!noise.save(source, colour ? "PPM" : "PGM"))
        return {-1, "cannot write " + source.toUtf8()};
    QStringList arguments{QStringLiteral("-quality"), QStringLiteral("100"),
                          QStringLiteral("-optimize")};
    arguments << (colour ? QStringList{QStringLiteral("-sample"), QStringLiteral("1x1")}
                         : QStringList{QStringLiteral("-grayscale")})
              << options << QStringLiteral("-outfile") << path << source;
    const ToolRun run = RunTool(QStringLiteral("cjpeg"), arguments);
    QFile::remove(source);
    return run;
}

// The file with the first scan whose header matches repeated copies more
// times right after it (its data with it); the file unchanged when no scan
// matches. A scan matches on its band and its successive approximation:
// "Ss-Se Ah" with Ah 0 or 1, such as "1-63 0".
QByteArray RepeatScan(const QByteArray &file, const QByteArray &band, int copies)
{
    qsizetype at = 2;
    while (at + 4 <= file.size() && uchar(file[at]) == 0xFF) {
        const int marker = uchar(file[at + 1]);
        if (marker == 0xD9)
            break;
        qsizetype end = at + 2 + (uchar(file[at + 2]) << 8 | uchar(file[at + 3]));
        if (marker != 0xDA) {
            at = end;
            continue;
        }
        const int count = uchar(file[at + 4]);
        const QByteArray header = QByteArray::number(uchar(file[at + 5 + 2 * count])) + '-' +
                                  QByteArray::number(uchar(file[at + 6 + 2 * count])) + ' ' +
                                  QByteArray::number(uchar(file[at + 7 + 2 * count]) >> 4 ? 1 : 0);
        // The scan's data run to the next marker that is no restart marker.
        for (;;) {
            end = file.indexOf('\xFF', end);
            if (end < 0)
                return file;
            const int next = uchar(file[end + 1]);
            if (next != 0 && (next < 0xD0 || next > 0xD7))
                break;
            end += 2;
        }
        if (header == band)
            return file.left(end) + file.mid(at, end - at).repeated(copies) + file.mid(end);
        at = end;
    }
    return file;
}

} // namespace

class TestDecodingWork : public QObject
{
    Q_OBJECT

private slots:
    void scanScripts_data();
    void scanScripts();
    void countAsTheLibrary_data();
    void countAsTheLibrary();
    void realEncoders_data();
    void realEncoders();
    void otherEncoders_data();
    void otherEncoders();
    void arithmeticRefused_data();
    void arithmeticRefused();
    void foundByFuzzing_data();
    void foundByFuzzing();
    void codedWork_data();
    void codedWork();
};

void TestDecodingWork::scanScripts_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QList<Scan>>("scans");
    QTest::addColumn<QString>("outcome");

    const QString jpegError = QStringLiteral("error JPEG error");
    const Frame camera = Colour(4000, 3000, true);
    const Frame large = Gray(16384, 16384);

    // What real encoders write, at the size of a camera's picture.
    QTest::newRow("jpegtran's script, 4:2:0")
        << camera << SimpleProgression(camera) << QStringLiteral("ok 4000x3000");
    QTest::newRow("jpegtran's script, gray")
        << Gray(4000, 3000) << SimpleProgression(Gray(4000, 3000))
        << QStringLiteral("ok 4000x3000");
    QTest::newRow("mozjpeg's longest optimised script, 4:4:4")
        << Colour(3000, 2000, false) << LongestOptimisedScans() << QStringLiteral("ok 3000x2000");
    // And at 24 megapixels, where the allowance for small pictures plays no
    // part.
    const Frame photo = Colour(6000, 4000, true);
    QTest::newRow("jpegtran's script, 6000 x 4000 4:2:0")
        << photo << SimpleProgression(photo) << QStringLiteral("ok 6000x4000");
    QTest::newRow("mozjpeg's longest optimised script, 6000 x 4000 4:2:0")
        << photo << LongestOptimisedScans() << QStringLiteral("ok 6000x4000");
    QTest::newRow("mozjpeg's longest optimised script, 6000 x 4000 4:4:4")
        << Colour(6000, 4000, false) << LongestOptimisedScans() << QStringLiteral("ok 6000x4000");
    QTest::newRow("jpegtran's script, 6000 x 4000 gray")
        << Gray(6000, 4000) << SimpleProgression(Gray(6000, 4000))
        << QStringLiteral("ok 6000x4000");

    // Small pictures may have thousands of scans.
    QTest::newRow("64 x 64 gray, 5000 scans")
        << Gray(64, 64) << RepeatedRefinement(Gray(64, 64), 4998) << QStringLiteral("ok 64x64");
    QTest::newRow("64 x 64 4:4:4, 5000 scans")
        << Colour(64, 64, false) << RepeatedRefinement(Colour(64, 64, false), 4996)
        << QStringLiteral("ok 64x64");

    // The same step of refinement over and over, whatever the frame.
    QTest::newRow("camera size, 200 scans")
        << camera << RepeatedRefinement(camera, 196) << jpegError;
    QTest::newRow("8192 x 8192 gray, 500 scans")
        << Gray(8192, 8192) << RepeatedRefinement(Gray(8192, 8192), 498) << jpegError;
    QTest::newRow("16384 x 16384 gray, 500 scans")
        << large << RepeatedRefinement(large, 498) << jpegError;
    QTest::newRow("16384 x 16384 4:4:4, 500 scans")
        << Colour(16384, 16384, false) << RepeatedRefinement(Colour(16384, 16384, false), 496)
        << jpegError;

    // A comment segment that claims no length: the library steps over just
    // its length field, and so must the count of the scans that follow.
    QList<Scan> hidden = RepeatedRefinement(large, 498);
    hidden[2].before = QByteArray("\xFF\xFE\x00\x00", 4);
    QTest::newRow("16384 x 16384 gray, 500 scans behind an empty comment")
        << large << hidden << jpegError;

    // Reserved markers where the library expects a restart marker: it passes
    // over them and reads on, whatever their length field seems to say.
    const struct
    {
        const char *name;
        QByteArray marker;
    } restartTricks[] = {
        {"FF 02 whose length is the next scan's SOS", QByteArray("\xFF\x02", 2)},
        {"FF 02 with a length of 0", QByteArray("\xFF\x02\x00\x00", 4)},
        {"FF 02 whose length is a DRI", QByteArray("\xFF\x02\xFF\xDD\x00\x04\xFF\xFF", 8)},
    };
    for (const auto &trick : restartTricks) {
        Frame frame = large;
        const QList<Scan> scans = BehindRestartBoundary(frame, 40, trick.marker, 65535);
        QTest::newRow(qPrintable(QStringLiteral("16384 x 16384 gray, 40 scans behind ") +
                                 QLatin1String(trick.name)))
            << frame << scans << jpegError;
    }

    // The budget: 10 passes over the blocks, or for small pictures an
    // allowance of about one million blocks.
    QTest::newRow("16384 x 16384 gray, 10 passes")
        << large << RepeatedRefinement(large, 8) << QStringLiteral("ok 16384x16384");
    QTest::newRow("16384 x 16384 gray, 11 passes")
        << large << RepeatedRefinement(large, 9) << jpegError;
    QTest::newRow("4000 x 3000 4:2:0, 10 passes")
        << camera << RepeatedRefinement(camera, 12) << QStringLiteral("ok 4000x3000");
    QTest::newRow("4000 x 3000 4:2:0, the luma refined once more")
        << camera << RepeatedRefinement(camera, 13) << jpegError;
}

void TestDecodingWork::scanScripts()
{
    QFETCH(Frame, frame);
    QFETCH(QList<Scan>, scans);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("scans.jpg"));
    QVERIFY(WriteFile(path, ScanFile(frame, scans)));

    QImage pixels;
    const double cpu = CpuSeconds();
    QCOMPARE(Load(path, &pixels), outcome);
    // A file over its budget fails before its scan data is decoded: the
    // count takes milliseconds, decoding such a file seconds.
    if (pixels.isNull()) {
        const double spent = CpuSeconds() - cpu;
        QVERIFY2(spent < 1.0, qPrintable(QStringLiteral("%1 s of CPU").arg(spent)));
        return;
    }
    // Every coefficient but the DC is zero and the DC is zero too: mid-gray,
    // once every scan has been taken in.
    QImage gray(pixels.size(), QImage::Format_RGB32);
    gray.fill(qRgb(128, 128, 128));
    QVERIFY(pixels == gray);
}

void TestDecodingWork::countAsTheLibrary_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QList<Scan>>("scans");

    // 48 blocks of gray, 8 x 6, and 4:2:0 colour of 6 x 4 MCUs; restart
    // markers every 4 and every 3 MCUs.
    Frame gray = Gray(64, 48);
    gray.restartInterval = 4;
    Frame colour = Colour(96, 64, true);
    colour.restartInterval = 3;
    QTest::newRow("gray") << gray << RepeatedRefinement(gray, 6);
    QTest::newRow("4:2:0") << colour << SimpleProgression(colour);

    // What stands at a restart boundary in place of the restart marker that
    // the library expects there (RST1).
    const struct
    {
        const char *name;
        QByteArray marker;
    } atBoundary[] = {
        {"FF 02, then the next scan", QByteArray("\xFF\x02", 2)},
        {"FF 02 00 00", QByteArray("\xFF\x02\x00\x00", 4)},
        {"FF 02, then a DRI of 2", QByteArray("\xFF\x02\xFF\xDD\x00\x04\x00\x02", 8)},
        {"FF 02, then a comment", QByteArray("\xFF\x02\xFF\xFE\x00\x04\xFF\xDA", 8)},
        {"TEM", QByteArray("\xFF\x01", 2)},
        {"the restart marker after the next", QByteArray("\xFF\xD3", 2)},
        {"the restart marker before", QByteArray("\xFF\xD0", 2)},
        {"a restart marker far off", QByteArray("\xFF\xD5\x00\xFF\xD6", 5)},
        {"an APP segment", QByteArray("\xFF\xE1\x00\x04\x00\x00", 6)},
        {"fill and stuffed bytes", QByteArray("\xFF\xFF\x00\xFF\x00\x17", 6)},
        {"the end of the image", QByteArray("\xFF\xD9", 2)},
    };
    for (const auto &trick : atBoundary) {
        for (Frame frame : {gray, colour}) {
            const QList<Scan> scans =
                BehindRestartBoundary(frame, 6, trick.marker, frame.restartInterval);
            QTest::newRow(qPrintable(
                QStringLiteral("%1 at a restart boundary, %2")
                    .arg(QLatin1String(trick.name),
                         frame.components == 1 ? QStringLiteral("gray") : QStringLiteral("4:2:0"))))
                << frame << scans;
        }
    }

    // What stands between two scans.
    const struct
    {
        const char *name;
        QByteArray before;
    } betweenScans[] = {
        {"garbage", QByteArray("\x12\x34\xFF\x00\x56", 5)},
        {"an empty comment", QByteArray("\xFF\xFE\x00\x00", 4)},
        {"an APP segment of length 1", QByteArray("\xFF\xE3\x00\x01", 4)},
        {"a DNL segment", QByteArray("\xFF\xDC\x00\x04\x00\x30", 6)},
        {"TEM and a restart marker", QByteArray("\xFF\x01\xFF\xD5", 4)},
        {"a DRI of 1", QByteArray("\xFF\xDD\x00\x04\x00\x01", 6)},
        {"a DRI of 0", QByteArray("\xFF\xDD\x00\x04\x00\x00", 6)},
        {"a DRI of a wrong length", QByteArray("\xFF\xDD\x00\x05\x00\x01\x00", 7)},
        {"a reserved marker", QByteArray("\xFF\x02\x00\x02", 4)},
        {"a second SOI", QByteArray("\xFF\xD8", 2)},
        {"a second frame header",
         QByteArray("\xFF\xC2\x00\x0B\x08\x00\x30\x00\x40\x01\x01\x11\x00", 13)},
        {"a DHT of length 0", QByteArray("\xFF\xC4\x00\x00", 4)},
        {"the end of the image", QByteArray("\xFF\xD9", 2)},
    };
    for (const auto &trick : betweenScans) {
        QList<Scan> scans = RepeatedRefinement(gray, 6);
        scans[3].before = trick.before;
        QTest::newRow(qPrintable(QStringLiteral("%1 between scans").arg(QLatin1String(trick.name))))
            << gray << scans;
    }
}

// The count before decoding sees every scan that the library goes on to
// read: the same work when the library comes to the end of the picture, at
// least as much when it fails on the way. So for the file itself, for the
// file cut at every byte from its first scan on, and for files with bytes
// changed at random.
void TestDecodingWork::countAsTheLibrary()
{
    QFETCH(Frame, frame);
    QFETCH(QList<Scan>, scans);

    const QByteArray file = ScanFile(frame, scans);
    const LibraryCount whole = CountWithLibrary(file);
    QVERIFY(whole.header);
    QCOMPARE(whole.predicted, whole.work);

    const qsizetype firstScan = file.indexOf("\xFF\xDA");
    QVERIFY(firstScan > 0);
    for (qsizetype size = firstScan + 14; size < file.size(); ++size) {
        const LibraryCount cut = CountWithLibrary(file.left(size));
        if (!cut.header)
            continue;
        if (cut.finished)
            QVERIFY2(cut.predicted == cut.work,
                     qPrintable(QStringLiteral("cut at %1: %2 predicted, %3 read")
                                    .arg(size)
                                    .arg(cut.predicted)
                                    .arg(cut.work)));
        else
            QVERIFY2(cut.predicted >= cut.work, qPrintable(QStringLiteral("cut at %1").arg(size)));
    }

    // Changes that make markers: 0xFF, marker codes, zero bytes.
    QRandomGenerator random(0x15);
    const char choices[] = {'\xFF', '\x00', '\xD0', '\xD1', '\xD2', '\xD7', '\xD9',
                            '\xDA', '\xDD', '\x02', '\x01', '\xFE', '\xE1', '\x04'};
    for (int round = 0; round < 400; ++round) {
        QByteArray changed = file;
        const int changes = 1 + int(random.bounded(4));
        for (int i = 0; i < changes; ++i) {
            const qsizetype at =
                firstScan + qsizetype(random.bounded(int(file.size() - firstScan)));
            changed[at] = random.bounded(2) ? choices[random.bounded(int(sizeof choices))]
                                            : char(random.bounded(256));
        }
        const LibraryCount count = CountWithLibrary(changed);
        if (!count.header)
            continue;
        QVERIFY2(count.finished ? count.predicted == count.work : count.predicted >= count.work,
                 qPrintable(QStringLiteral("round %1: %2 predicted, %3 read: %4")
                                .arg(round)
                                .arg(count.predicted)
                                .arg(count.work)
                                .arg(QString::fromLatin1(changed.mid(firstScan).toHex()))));
    }
}

void TestDecodingWork::realEncoders_data()
{
    QTest::addColumn<bool>("grayscale");
    QTest::addColumn<QStringList>("jpegtranOptions");

    QTest::newRow("jpegtran -progressive") << false << QStringList{QStringLiteral("-progressive")};
    QTest::newRow("jpegtran -progressive, gray")
        << true << QStringList{QStringLiteral("-progressive")};
    QTest::newRow("jpegtran -scans, a fine legitimate script")
        << false << QStringList{QStringLiteral("-scans"), QStringLiteral("SCRIPT")};
}

// A photograph-sized picture with detail, coded baseline by cjpeg and then
// turned progressive by jpegtran, which keeps the coefficients: both files
// must give the same pixels.
void TestDecodingWork::realEncoders()
{
    QFETCH(bool, grayscale);
    QFETCH(QStringList, jpegtranOptions);

    TOOL_BENCH(bench, "cjpeg", "jpegtran");
    const QString baseline = bench.FilePath(QStringLiteral("baseline.jpg"));
    const QString progressive = bench.FilePath(QStringLiteral("progressive.jpg"));
    const QString script = bench.FilePath(QStringLiteral("script.txt"));
    QVERIFY(WriteFile(script, kFineScript));
    QStringList cjpegArguments = {QStringLiteral("-quality"), QStringLiteral("90")};
    if (grayscale)
        cjpegArguments << QStringLiteral("-grayscale");
    QVERIFY(EncodeDetailedPicture(baseline, {4000, 3000}, cjpegArguments).ok());
    jpegtranOptions.replaceInStrings(QStringLiteral("SCRIPT"), script);
    QVERIFY(RunTool(bench.Tool("jpegtran"),
                    jpegtranOptions << QStringLiteral("-outfile") << progressive << baseline)
                .ok());

    QImage expected;
    QImage actual;
    QCOMPARE(Load(baseline, &expected), QStringLiteral("ok 4000x3000"));
    QCOMPARE(Load(progressive, &actual), QStringLiteral("ok 4000x3000"));
    QVERIFY(actual == expected);
}

void TestDecodingWork::otherEncoders_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // SOURCE and OUT stand for the files

    const QString source = QStringLiteral("SOURCE");
    const QString out = QStringLiteral("OUT");
    QTest::newRow("cjpeg -progressive, 4:2:0")
        << "cjpeg" << QStringList{"-quality", "90", "-progressive", "-outfile", out, source};
    QTest::newRow("cjpeg -progressive -optimize, 4:4:4")
        << "cjpeg" << QStringList{"-quality",  "95",       "-sample", "1x1", "-progressive",
                                  "-optimize", "-outfile", out,       source};
    QTest::newRow("cjpeg -progressive, gray")
        << "cjpeg"
        << QStringList{"-quality", "90", "-grayscale", "-progressive", "-outfile", out, source};
    QTest::newRow("ImageMagick -interlace Plane")
        << "convert" << QStringList{source, "-quality", "90", "-interlace", "Plane", out};
    QTest::newRow("ImageMagick -interlace Plane, gray")
        << "convert"
        << QStringList{source, "-colorspace", "Gray", "-quality", "90", "-interlace", "Plane", out};
    QTest::newRow("Pillow progressive, optimize")
        << "python3"
        << QStringList{"-c",
                       "import sys; from PIL import Image; Image.open(sys.argv[1]).save("
                       "sys.argv[2], quality=90, progressive=True, optimize=True)",
                       source, out};
}

// Progressive files of 24 megapixels as other encoders write them load, with
// the pixels that djpeg decodes from them.
void TestDecodingWork::otherEncoders()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    const QByteArray encoder = program.toLatin1();
    TOOL_BENCH(bench, encoder.constData(), "djpeg");
    const QString executable = bench.Tool(encoder.constData());
    if (program == QLatin1String("python3"))
        QVERIFY2(RunTool(executable, {QStringLiteral("-c"), QStringLiteral("import PIL")}).ok(),
                 "the Python imaging library (python3-pil) is not installed, though the set-up "
                 "scripts install it");

    const QImage source = DetailedPicture(6000, 4000);
    const QString sourcePath = bench.FilePath(QStringLiteral("source.ppm"));
    const QString path = bench.FilePath(QStringLiteral("encoded.jpg"));
    const QString reference = bench.FilePath(QStringLiteral("reference.ppm"));
    QVERIFY(source.save(sourcePath, "PPM"));
    arguments.replaceInStrings(QStringLiteral("SOURCE"), sourcePath);
    arguments.replaceInStrings(QStringLiteral("OUT"), path);
    QVERIFY(RunTool(executable, arguments).ok());
    QVERIFY(RunTool(bench.Tool("djpeg"), {QStringLiteral("-outfile"), reference, path}).ok());

    QImage actual;
    QCOMPARE(Load(path, &actual), QStringLiteral("ok 6000x4000"));
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    QVERIFY(actual.convertToFormat(QImage::Format_RGB32) == expected);
}

void TestDecodingWork::arithmeticRefused_data()
{
    QTest::addColumn<QStringList>("cjpegOptions");
    QTest::addColumn<QString>("script"); // for jpegtran -arithmetic -scans; empty: none

    const QStringList colour = {QStringLiteral("-sample"), QStringLiteral("2x2")};
    QTest::newRow("sequential") << colour << QString();
    QTest::newRow("progressive") << colour << QStringLiteral("progressive");
    QTest::newRow("fine script, 4:2:0") << colour << QString::fromLatin1(kFineScript);
    QTest::newRow("fine script, 4:1:1")
        << QStringList{QStringLiteral("-sample"), QStringLiteral("4x1")}
        << QString::fromLatin1(kFineScript);
    QTest::newRow("gray, 9 scans")
        << QStringList{QStringLiteral("-grayscale")}
        << QStringLiteral("0: 0-0, 0, 1;\n0: 1-5, 0, 2;\n0: 6-20, 0, 2;\n0: 21-63, 0, 2;\n"
                          "0: 1-63, 2, 1;\n0: 0-0, 1, 0;\n0: 1-10, 1, 0;\n0: 11-30, 1, 0;\n"
                          "0: 31-63, 1, 0;\n");
}

// Files that jpegtran codes arithmetically from a file that loads fail with
// "JPEG error", before any scan is decoded.
void TestDecodingWork::arithmeticRefused()
{
    QFETCH(QStringList, cjpegOptions);
    QFETCH(QString, script);

    TOOL_BENCH(bench, "cjpeg", "jpegtran");
    const QString huffman = bench.FilePath(QStringLiteral("huffman.jpg"));
    const QString arithmetic = bench.FilePath(QStringLiteral("arithmetic.jpg"));
    const QString scriptPath = bench.FilePath(QStringLiteral("script.txt"));
    QVERIFY(EncodeDetailedPicture(huffman, {640, 480}, cjpegOptions).ok());
    QStringList options = {QStringLiteral("-arithmetic")};
    if (script == QLatin1String("progressive")) {
        options << QStringLiteral("-progressive");
    } else if (!script.isEmpty()) {
        QVERIFY(WriteFile(scriptPath, script.toLatin1()));
        options << QStringLiteral("-scans") << scriptPath;
    }
    QVERIFY(RunTool(bench.Tool("jpegtran"),
                    options << QStringLiteral("-outfile") << arithmetic << huffman)
                .ok());

    QCOMPARE(Load(huffman), QStringLiteral("ok 640x480"));
    QCOMPARE(Load(arithmetic), QStringLiteral("error JPEG error"));
}

// Files that the fuzzer came up with, kept in tests/fixtures/fuzz.
void TestDecodingWork::foundByFuzzing_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("outcome");

    // 64829 x 211 pixels, arithmetic-coded, 174 scans of the same band of one
    // chroma component in 2 KB: it took a second to decode, as arithmetic
    // coding was read then; it is refused now at its frame header.
    QTest::newRow("arithmetic-coded scans repeated")
        << "arithmetic_repeated_scans.jpg" << QStringLiteral("error JPEG error");
}

void TestDecodingWork::foundByFuzzing()
{
    QFETCH(QString, fixture);
    QFETCH(QString, outcome);
    const double cpu = CpuSeconds();
    QCOMPARE(Load(QStringLiteral(HELMO_FIXTURES "/fuzz/") + fixture), outcome);
    // Refused before any scan is decoded.
    const double spent = CpuSeconds() - cpu;
    QVERIFY2(spent < 0.5, qPrintable(QStringLiteral("%1 s of CPU").arg(spent)));
}

void TestDecodingWork::codedWork_data()
{
    QTest::addColumn<bool>("colour");
    QTest::addColumn<QStringList>("options"); // cjpeg's, besides -quality 100 -optimize
    QTest::addColumn<QByteArray>("band");     // of the scan repeated, as RepeatScan takes it
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("loads");

    const QStringList progressive{QStringLiteral("-progressive")};
    const QStringList sequential{QStringLiteral("-scans"), QStringLiteral("SEQUENTIAL")};
    // The costliest files of a real encoder: every block as dense as it
    // codes one.
    QTest::newRow("4:4:4 progressive") << true << progressive << QByteArray() << 0 << true;
    QTest::newRow("4:4:4 progressive, a restart marker after every MCU")
        << true << QStringList{"-progressive", "-restart", "1B"} << QByteArray() << 0 << true;
    QTest::newRow("gray progressive") << false << progressive << QByteArray() << 0 << true;
    QTest::newRow("4:4:4 sequential, a scan for each component")
        << true << sequential << QByteArray() << 0 << true;
    // Dense scans repeated, each within the budget of passes over the
    // blocks, but together far over the coded work of the real file.
    QTest::newRow("dense sequential scan repeated 8 times")
        << true << sequential << QByteArray("0-63 0") << 8 << false;
    QTest::newRow("dense first AC scan repeated 4 times")
        << true << progressive << QByteArray("1-63 0") << 4 << false;
    QTest::newRow("dense AC refinement scan repeated 8 times")
        << true << progressive << QByteArray("1-63 1") << 8 << false;
    QTest::newRow("gray, dense first AC scan repeated 3 times")
        << false << progressive << QByteArray("6-63 0") << 3 << false;
}

// The coded work of a file is counted before its first scan is decoded: the
// costliest files that a real encoder writes load with the pixels that djpeg
// decodes from them, and a file that repeats their dense scans fails before
// any of them is decoded.
void TestDecodingWork::codedWork()
{
    QFETCH(bool, colour);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, band);
    QFETCH(int, copies);
    QFETCH(bool, loads);

    TOOL_BENCH(bench, "cjpeg", "djpeg");
    const QString djpeg = bench.Tool("djpeg");
    const QString script = bench.FilePath(QStringLiteral("sequential.txt"));
    QVERIFY(WriteFile(script, colour ? "0;\n1;\n2;\n" : "0;\n"));
    options.replaceInStrings(QStringLiteral("SEQUENTIAL"), script);
    // Large enough that the allowance for small pictures plays no part.
    const QSize size = colour ? QSize(2000, 1500) : QSize(3000, 2000);
    const QString encoded = bench.FilePath(QStringLiteral("encoded.jpg"));
    const ToolRun encoder = EncodeNoise(encoded, size, colour, options);
    QVERIFY2(encoder.ok(), encoder.output.constData());
    QFile file(encoded);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray real = file.readAll();
    const QByteArray bytes = band.isEmpty() ? real : RepeatScan(real, band, copies);
    QVERIFY(bytes.size() > real.size() || band.isEmpty());
    const QString path = bench.FilePath(QStringLiteral("test.jpg"));
    QVERIFY(WriteFile(path, bytes));

    QImage pixels;
    const double cpu = CpuSeconds();
    const QString outcome = Load(path, &pixels);
    if (!loads) {
        QCOMPARE(outcome, QStringLiteral("error JPEG error"));
        const double spent = CpuSeconds() - cpu;
        QVERIFY2(spent < 1.0, qPrintable(QStringLiteral("%1 s of CPU").arg(spent)));
        return;
    }
    QCOMPARE(outcome, QStringLiteral("ok %1x%2").arg(size.width()).arg(size.height()));
    const QString reference = bench.FilePath(QStringLiteral("reference.pnm"));
    QVERIFY(RunTool(djpeg, {QStringLiteral("-outfile"), reference, path}).ok());
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!expected.isNull());
    QVERIFY(pixels.convertToFormat(QImage::Format_RGB32) == expected);
}

QTEST_GUILESS_MAIN(TestDecodingWork)
#include "tst_decodingwork.moc"
