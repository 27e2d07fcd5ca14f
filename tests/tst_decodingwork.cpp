#include "base/exception.h"
#include "graphics/jpegdecoder.h"
#include "graphics/tjpegimage.h"
#include "graphics/tpicture.h"
#include "support/pictures.h"
#include "support/scanfile.h"
#include "support/tool.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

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

// The scans that the library takes in from a file, in buffered-image mode,
// which decodes the scans' data into coefficients and nothing further; -1
// when it cannot read the header.
int ScansTakenIn(const QByteArray &data)
{
    JpegDecompressor d;
    int scans = 0;
    if (!d.ReadHeader(reinterpret_cast<const unsigned char *>(data.constData()),
                      std::size_t(data.size())))
        return -1;
    scans = 1;
    d.Run([&] {
        d.info.buffered_image = TRUE;
        jpeg_start_decompress(&d.info);
        for (;;) {
            const int result = jpeg_consume_input(&d.info);
            if (result == JPEG_REACHED_SOS)
                ++scans;
            else if (result == JPEG_REACHED_EOI || result == JPEG_SUSPENDED)
                break;
        }
    });
    return scans;
}

bool Refused(const QByteArray &file)
{
    try {
        DecodeJpeg(reinterpret_cast<const unsigned char *>(file.constData()),
                   std::size_t(file.size()));
    } catch (const Exception &) {
        return true;
    }
    return false;
}

// The fewest refinement scans, as RepeatedRefinement writes them, with which
// the decoder refuses a file of the frame (found once for each frame); -1
// when it refuses none of up to 2^16.
int FirstRefused(const Frame &frame)
{
    static QHash<QString, int> found;
    const QString key = QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(frame.width)
                            .arg(frame.height)
                            .arg(frame.components)
                            .arg(frame.subsampled)
                            .arg(frame.restartInterval);
    if (found.contains(key))
        return found[key];
    int good = 0;
    int bad = 1;
    while (!Refused(ScanFile(frame, RepeatedRefinement(frame, bad)))) {
        good = bad;
        bad *= 2;
        if (bad > 1 << 16)
            return -1;
    }
    while (bad - good > 1) {
        const int middle = (good + bad) / 2;
        (Refused(ScanFile(frame, RepeatedRefinement(frame, middle))) ? bad : good) = middle;
    }
    found[key] = bad;
    return bad;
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
    QStringList arguments{QStringLiteral("-quality"), QStringLiteral("100")};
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
    void denseScans_data();
    void denseScans();
    void bytesEdge_data();
    void bytesEdge();
    void scanAtEveryAlignment();
};

void TestDecodingWork::scanScripts_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QList<Scan>>("scans");
    QTest::addColumn<QString>("outcome");

    const QString jpegError = QStringLiteral("error JPEG error");
    const Frame camera = Colour(4000, 3000, true);
    const Frame large = Gray(16384, 16384);
    const Frame gray12 = Gray(4000, 3000);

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

    // Small pictures may have hundreds of scans.
    QTest::newRow("64 x 64 4:4:4, 624 scans")
        << Colour(64, 64, false) << RepeatedRefinement(Colour(64, 64, false), 620)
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
        const QList<Scan> scans = BehindRestartBoundary(frame, 80, trick.marker, 65535);
        QTest::newRow(qPrintable(QStringLiteral("16384 x 16384 gray, 80 scans behind ") +
                                 QLatin1String(trick.name)))
            << frame << scans << jpegError;
    }

    // The work: 1560 for every block. A scan costs 30 for each block that it
    // walks, 64 blocks' walk for its set-up, 3 for each of its bytes, and its
    // coefficients the lesser of what its bytes can code (12 a byte in a
    // first scan, 130 in an AC refinement scan) and what its band can (4 for
    // each coefficient in each block, 6 in a refinement). A refinement over
    // zero coefficients, in a few bytes of end-of-band runs, costs little
    // more than its walk: after the first scans (60 a block) 49 of them are
    // within the budget, 50 are not.
    QTest::newRow("4000 x 3000 gray, 49 refinements of every block")
        << gray12 << RepeatedRefinement(gray12, 49) << QStringLiteral("ok 4000x3000");
    QTest::newRow("4000 x 3000 gray, 50 refinements of every block")
        << gray12 << RepeatedRefinement(gray12, 50) << jpegError;
    // Two thirds of the blocks are the luma's.
    QTest::newRow("4000 x 3000 4:2:0, 74 refinements of the luma")
        << camera << RepeatedRefinement(camera, 74) << QStringLiteral("ok 4000x3000");
    QTest::newRow("4000 x 3000 4:2:0, 75 refinements of the luma")
        << camera << RepeatedRefinement(camera, 75) << jpegError;
    // An interleaved scan walks the blocks of every component in each MCU:
    // six at 4:2:0, 282000 in all, and its 35250 bytes cost 15 each: 8.99
    // million a scan, 48 of them within the 439.1 million of the frame.
    const QList<int> all{0, 1, 2};
    QTest::newRow("4000 x 3000 4:2:0, 48 DC scans of all components")
        << camera << QList<Scan>(48, Scan{all, 0, 0, 0, 0}) << QStringLiteral("ok 4000x3000");
    QTest::newRow("4000 x 3000 4:2:0, 49 DC scans of all components")
        << camera << QList<Scan>(49, Scan{all, 0, 0, 0, 0}) << jpegError;
    // A selector that a scan header repeats stands for another component
    // with the same id, which the library takes: the count takes the largest
    // of them for it, the luma's four blocks for each.
    Frame sameIds = camera;
    sameIds.sameIds = true;
    QTest::newRow("4000 x 3000 4:2:0, every id 1, 25 DC scans of all components")
        << sameIds << QList<Scan>(25, Scan{all, 0, 0, 0, 0}) << QStringLiteral("ok 4000x3000");
    QTest::newRow("4000 x 3000 4:2:0, every id 1, 26 DC scans of all components")
        << sameIds << QList<Scan>(26, Scan{all, 0, 0, 0, 0}) << jpegError;
    // Stray bytes after a refinement whose band bounds its coefficients
    // already cost 3 each: 3200 refinements of 64 x 64 gray, 5172 each,
    // leave 0.23 million of the allowance, room for 50 KB of them but not
    // for 100 KB.
    QList<Scan> stray = RepeatedRefinement(Gray(64, 64), 3200);
    stray.last().before = QByteArray(50000, '\x12');
    QTest::newRow("64 x 64 gray, 3200 refinements, 50 KB of stray bytes")
        << Gray(64, 64) << stray << QStringLiteral("ok 64x64");
    stray.last().before = QByteArray(100000, '\x12');
    QTest::newRow("64 x 64 gray, 3200 refinements, 100 KB of stray bytes")
        << Gray(64, 64) << stray << jpegError;
    // Before the first scan's header the library may read 256 KB, besides
    // the contents of the segments that it passes over: empty comments cost
    // it a marker each.
    const QByteArray emptyComment("\xFF\xFE\x00\x02", 4);
    QList<Scan> comments = RepeatedRefinement(Gray(64, 64), 1);
    comments[0].before = emptyComment.repeated(64000);
    QTest::newRow("64 x 64 gray, 250 KB of empty comments before the first scan")
        << Gray(64, 64) << comments << QStringLiteral("ok 64x64");
    comments[0].before = emptyComment.repeated(65536);
    QTest::newRow("64 x 64 gray, 256 KB of empty comments before the first scan")
        << Gray(64, 64) << comments << jpegError;
    QByteArray application("\xFF\xE1\xFF\xFF", 4);
    application += QByteArray(0xFFFF - 2, '\xFF');
    comments[0].before = application.repeated(320);
    QTest::newRow("64 x 64 gray, 20 MB of application segments before the first scan")
        << Gray(64, 64) << comments << QStringLiteral("ok 64x64");
    // The set-up of a scan counts as 64 blocks' walk: 64 x 64 gray has 64
    // blocks, so that a refinement of all of them costs 5172 with its 12
    // bytes and the allowance of 2^24 takes 3245 scans.
    QTest::newRow("64 x 64 gray, 3245 scans")
        << Gray(64, 64) << RepeatedRefinement(Gray(64, 64), 3243) << QStringLiteral("ok 64x64");
    QTest::newRow("64 x 64 gray, 3246 scans")
        << Gray(64, 64) << RepeatedRefinement(Gray(64, 64), 3244) << jpegError;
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
    QCOMPARE(Load(path, &pixels), outcome);
    if (pixels.isNull())
        return;
    // Every coefficient but the DC is zero and the DC is zero too: mid-gray,
    // once every scan has been taken in.
    QImage gray(pixels.size(), QImage::Format_RGB32);
    gray.fill(qRgb(128, 128, 128));
    QVERIFY(pixels == gray);
}

void TestDecodingWork::countAsTheLibrary_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QByteArray>("marker"); // what stands in place of a restart marker
    QTest::addColumn<QByteArray>("before"); // what stands before the third scan

    // 192 blocks of gray, 16 x 12, and 4:2:0 colour of 12 x 8 MCUs, small
    // enough that the allowance of passes is their budget; a restart marker
    // after every 96 and every 48 MCUs.
    Frame gray = Gray(128, 96);
    gray.restartInterval = 96;
    Frame colour = Colour(192, 128, true);
    colour.restartInterval = 48;
    for (const Frame &frame : {gray, colour})
        QTest::newRow(frame.components == 1 ? "gray" : "4:2:0")
            << frame << QByteArray() << QByteArray();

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
        {"FF 02 whose length is a DRI", QByteArray("\xFF\x02\xFF\xDD\x00\x04\xFF\xFF", 8)},
        {"TEM", QByteArray("\xFF\x01", 2)},
        {"the restart marker after the next", QByteArray("\xFF\xD3", 2)},
        {"the restart marker before", QByteArray("\xFF\xD0", 2)},
        {"a restart marker far off", QByteArray("\xFF\xD5\x00\xFF\xD6", 5)},
        {"an APP segment", QByteArray("\xFF\xE1\x00\x04\x00\x00", 6)},
        {"fill and stuffed bytes", QByteArray("\xFF\xFF\x00\xFF\x00\x17", 6)},
        {"the end of the image", QByteArray("\xFF\xD9", 2)},
    };
    for (const auto &trick : atBoundary) {
        for (const Frame &frame : {gray, colour}) {
            QTest::newRow(qPrintable(
                QStringLiteral("%1 at a restart boundary, %2")
                    .arg(QLatin1String(trick.name),
                         frame.components == 1 ? QStringLiteral("gray") : QStringLiteral("4:2:0"))))
                << frame << trick.marker << QByteArray();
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
        QTest::newRow(qPrintable(QStringLiteral("%1 between scans").arg(QLatin1String(trick.name))))
            << gray << QByteArray() << trick.before;
    }
}

// No scan escapes the count: the fewest refinement scans with which a file of
// the frame is refused, standing behind what the library passes over or
// stops at, still make the file refused, and the library does take them in
// where it reads on. Bytes changed at random in the refused gray file do not
// hide its scans either: a changed file of which the library still takes in
// every scan is refused.
void TestDecodingWork::countAsTheLibrary()
{
    QFETCH(Frame, frame);
    QFETCH(QByteArray, marker);
    QFETCH(QByteArray, before);

    const int refinements = FirstRefused(frame);
    QVERIFY(refinements > 0);
    const QByteArray plain = ScanFile(frame, RepeatedRefinement(frame, refinements));
    QVERIFY(Refused(plain));
    // The passes refuse it: it has far less than the 256 KB of data that a
    // small frame may have.
    QVERIFY2(plain.size() < 128 * 1024, qPrintable(QString::number(plain.size())));
    const int plainScans = ScansTakenIn(plain);
    QCOMPARE(plainScans, refinements + 1 + frame.components);

    QList<Scan> scans = RepeatedRefinement(frame, refinements);
    if (!marker.isEmpty())
        scans = BehindRestartBoundary(frame, refinements, marker, frame.restartInterval);
    if (!before.isEmpty())
        scans[3].before = before;
    const QByteArray file = ScanFile(frame, scans);
    const int taken = ScansTakenIn(file);
    QVERIFY2(Refused(file),
             qPrintable(
                 QStringLiteral("the library takes in %1 scans of %2").arg(taken).arg(plainScans)));
    if (marker.isEmpty() && before.isEmpty() && frame.components == 1) {
        // One scan fewer is accepted.
        QVERIFY(!Refused(ScanFile(frame, RepeatedRefinement(frame, refinements - 1))));
        // Changes that make markers: 0xFF, marker codes, zero bytes. Each
        // change can make at most one scan cheaper (a refinement a first
        // scan, or its band narrower), so the changed file has four
        // refinements more than the fewest refused.
        const QByteArray accepted = ScanFile(frame, RepeatedRefinement(frame, refinements + 4));
        const int acceptedScans = ScansTakenIn(accepted);
        const qsizetype firstScan = accepted.indexOf("\xFF\xDA");
        QVERIFY(firstScan > 0);
        QRandomGenerator random(0x15);
        const char choices[] = {'\xFF', '\x00', '\xD0', '\xD1', '\xD2', '\xD7', '\xD9',
                                '\xDA', '\xDD', '\x02', '\x01', '\xFE', '\xE1', '\x04'};
        int over = 0;
        for (int round = 0; round < 150; ++round) {
            QByteArray changed = accepted;
            const int changes = 1 + int(random.bounded(4));
            for (int i = 0; i < changes; ++i) {
                const qsizetype at =
                    firstScan + qsizetype(random.bounded(int(accepted.size() - firstScan)));
                changed[at] = random.bounded(2) ? choices[random.bounded(int(sizeof choices))]
                                                : char(random.bounded(256));
            }
            if (ScansTakenIn(changed) >= acceptedScans) {
                ++over;
                QVERIFY2(Refused(changed), qPrintable(QStringLiteral("round %1").arg(round)));
            }
        }
        QVERIFY2(over > 0, "no changed file kept its scans");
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
    QCOMPARE(Load(QStringLiteral(HELMO_FIXTURES "/fuzz/") + fixture), outcome);
}

void TestDecodingWork::codedWork_data()
{
    QTest::addColumn<bool>("colour");
    QTest::addColumn<QStringList>("options"); // cjpeg's, besides -quality 100
    QTest::addColumn<QByteArray>("band");     // of the scan repeated, as RepeatScan takes it
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("loads");

    const QStringList progressive{QStringLiteral("-optimize"), QStringLiteral("-progressive")};
    const QStringList sequential{QStringLiteral("-optimize"), QStringLiteral("-scans"),
                                 QStringLiteral("SEQUENTIAL")};
    const QStringList restarts{QStringLiteral("-restart"), QStringLiteral("1B")};
    // The costliest files of a real encoder: every block as dense as it
    // codes one.
    QTest::newRow("4:4:4 progressive") << true << progressive << QByteArray() << 0 << true;
    QTest::newRow("4:4:4 progressive, a restart marker after every MCU")
        << true << progressive + restarts << QByteArray() << 0 << true;
    QTest::newRow("gray progressive") << false << progressive << QByteArray() << 0 << true;
    QTest::newRow("gray progressive, a restart marker after every MCU")
        << false << progressive + restarts << QByteArray() << 0 << true;
    QTest::newRow("4:4:4 sequential, a scan for each component")
        << true << sequential << QByteArray() << 0 << true;
    // cjpeg's own choice, the standard Huffman tables: the most bytes per
    // block.
    QTest::newRow("4:4:4 baseline, standard tables, a restart marker after every MCU")
        << true << restarts << QByteArray() << 0 << true;
    QTest::newRow("gray baseline, standard tables, a restart marker after every MCU")
        << false << restarts << QByteArray() << 0 << true;
    // Dense scans repeated, within the passes over the blocks, but together
    // far over the bytes of the real file.
    QTest::newRow("dense sequential scan repeated 8 times")
        << true << sequential << QByteArray("0-63 0") << 8 << false;
    QTest::newRow("dense first AC scan repeated 4 times")
        << true << progressive << QByteArray("1-63 0") << 4 << false;
    QTest::newRow("gray, dense first AC scan repeated 3 times")
        << false << progressive << QByteArray("6-63 0") << 3 << false;
    // A dense refinement scan repeated within the passes and the bytes loads
    // as libjpeg decodes it; repeated beyond the passes, it fails.
    QTest::newRow("dense AC refinement scan repeated 3 times")
        << true << progressive << QByteArray("1-63 1") << 3 << true;
    QTest::newRow("dense AC refinement scan repeated 5 times")
        << true << progressive << QByteArray("1-63 1") << 5 << false;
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
    const QString outcome = Load(path, &pixels);
    if (!loads) {
        QCOMPARE(outcome, QStringLiteral("error JPEG error"));
        return;
    }
    QCOMPARE(outcome, QStringLiteral("ok %1x%2").arg(size.width()).arg(size.height()));
    const QString reference = bench.FilePath(QStringLiteral("reference.pnm"));
    // djpeg ends with 2 after warnings, such as that of a repeated step.
    const ToolRun decoded = RunTool(djpeg, {QStringLiteral("-outfile"), reference, path});
    QVERIFY2(decoded.status == 0 || (band.size() > 0 && decoded.status == 2),
             decoded.output.constData());
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!expected.isNull());
    QVERIFY(pixels.convertToFormat(QImage::Format_RGB32) == expected);
}

// Sweeps of the band 1-63 in which every coefficient of every block is
// nonzero, after a DC scan of all components, each with tables of its own.
QList<Scan> DenseSweeps(const Frame &frame, int sweeps, int codeLength, int valueBits)
{
    QList<int> all;
    for (int c = 0; c < frame.components; ++c)
        all.append(c);
    QList<Scan> scans{{all, 0, 0, 0, 0}};
    for (int i = 0; i < sweeps; ++i)
        for (int c : all)
            scans.append({{c}, 1, 63, 0, 0});
    for (Scan &scan : scans) {
        scan.codeLength = codeLength;
        scan.valueBits = valueBits;
    }
    return scans;
}

void TestDecodingWork::denseScans_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QList<Scan>>("scans");
    QTest::addColumn<bool>("loads");

    // The costliest data for its bytes: 1-bit codes and 1 value bit, four
    // coefficients to a byte, 15.75 bytes a block for every sweep, which
    // cost 266 a block with their walk: five sweeps load, six do not,
    // though they are within the bytes.
    const Frame gray = Gray(1600, 1200);
    QTest::newRow("1600 x 1200 gray, 5 dense sweeps") << gray << DenseSweeps(gray, 5, 1, 1) << true;
    QTest::newRow("1600 x 1200 gray, 6 dense sweeps")
        << gray << DenseSweeps(gray, 6, 1, 1) << false;
    const Frame cmyk{1000, 750, 4, false};
    QTest::newRow("1000 x 750 CMYK, 5 dense sweeps") << cmyk << DenseSweeps(cmyk, 5, 1, 1) << true;
    QTest::newRow("1000 x 750 CMYK, 6 dense sweeps") << cmyk << DenseSweeps(cmyk, 6, 1, 1) << false;
    // A small frame may have 256 KB of data: 64 x 64 gray with 16-bit codes
    // and 15 value bits, 244 bytes a block for every sweep, 15.6 KB.
    const Frame small = Gray(64, 64);
    QTest::newRow("64 x 64 gray, 16 dense sweeps of long codes")
        << small << DenseSweeps(small, 16, 16, 15) << true;
    QTest::newRow("64 x 64 gray, 17 dense sweeps of long codes")
        << small << DenseSweeps(small, 17, 16, 15) << false;
    // Random data: a first sweep with every coefficient nonzero, 47 bytes a
    // block, its band's 252 the lesser, then refinements with a random
    // correction bit for each, 8 bytes a block, their band's 378 the lesser:
    // two of them are within the budget, three are not.
    QTest::newRow("1600 x 1200 gray, a random sweep and 2 refinements")
        << gray << Chain(gray, 8, 2, 39, 255) << true;
    QTest::newRow("1600 x 1200 gray, a random sweep and 3 refinements")
        << gray << Chain(gray, 8, 3, 39, 255) << false;
    // Half the coefficients nonzero, and the refinements adding more: the
    // costliest bits for the work that they count.
    const Frame colour = Colour(1200, 800, false);
    QTest::newRow("1200 x 800 4:4:4, a random chain of 2 refinements")
        << colour << Chain(colour, 8, 2, 7, 128, 8) << true;
    QTest::newRow("1200 x 800 4:4:4, a random chain of 3 refinements")
        << colour << Chain(colour, 8, 3, 7, 128, 8) << false;
    // Sparse refinements, 4 bits a block, cost what their bytes can code:
    // 14 of them are within the budget, 15 are not.
    QTest::newRow("1600 x 1200 gray, a sparse random chain of 14 refinements")
        << gray << Chain(gray, 8, 14, 39, 16) << true;
    QTest::newRow("1600 x 1200 gray, a sparse random chain of 15 refinements")
        << gray << Chain(gray, 8, 15, 39, 16) << false;
    // A narrower band costs less: refinements of the band 1-15 with every
    // coefficient nonzero, 15 bits a block, cost the band's 90 a block
    // besides their walk and bytes, so that 11 of them are within the
    // budget, 12 are not.
    QTest::newRow("1600 x 1200 gray, a random chain of the band 1-15, 11 refinements")
        << gray << Chain(gray, 13, 11, 39, 255, 0, 15) << true;
    QTest::newRow("1600 x 1200 gray, a random chain of the band 1-15, 12 refinements")
        << gray << Chain(gray, 13, 12, 39, 255, 0, 15) << false;
}

// Hostile files of dense data (tests/support/scanfile.h): the budget takes
// them in or refuses them by the bytes of their data, and those that it takes
// in load with the pixels that djpeg decodes from them (CMYK, which djpeg
// writes no picture of, only loads).
void TestDecodingWork::denseScans()
{
    QFETCH(Frame, frame);
    QFETCH(QList<Scan>, scans);
    QFETCH(bool, loads);

    TOOL_BENCH(bench, "djpeg");
    const QString path = bench.FilePath(QStringLiteral("dense.jpg"));
    QVERIFY(WriteFile(path, ScanFile(frame, scans)));
    QImage pixels;
    const QString outcome = Load(path, &pixels);
    if (!loads) {
        QCOMPARE(outcome, QStringLiteral("error JPEG error"));
        return;
    }
    QCOMPARE(outcome, QStringLiteral("ok %1x%2").arg(frame.width).arg(frame.height));
    if (frame.components == 4)
        return;
    const QString reference = bench.FilePath(QStringLiteral("reference.pnm"));
    // djpeg ends with 2 after warnings, such as that of a chain's repeated
    // step.
    const ToolRun decoded =
        RunTool(bench.Tool("djpeg"), {QStringLiteral("-outfile"), reference, path});
    QVERIFY2(decoded.status == 0 || decoded.status == 2, decoded.output.constData());
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!expected.isNull());
    QVERIFY(pixels.convertToFormat(QImage::Format_RGB32) == expected);
}

// The data after the first scan's header: its size in the file.
static qsizetype DataAfterFirstScanHeader(const QByteArray &file)
{
    const qsizetype scan = file.indexOf("\xFF\xDA");
    return file.size() - (scan + 2 + (uchar(file[scan + 2]) << 8 | uchar(file[scan + 3])));
}

void TestDecodingWork::bytesEdge_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<qsizetype>("bytes"); // after the first scan's header
    QTest::addColumn<bool>("loads");

    // 108 bytes for every block: 512 x 512 gray has 4096 blocks.
    QTest::newRow("512 x 512 gray, 108 bytes a block")
        << Gray(512, 512) << qsizetype(442368) << true;
    QTest::newRow("512 x 512 gray, a byte more") << Gray(512, 512) << qsizetype(442369) << false;
    // A small frame may have 256 KB in all.
    QTest::newRow("64 x 64 gray, 256 KB") << Gray(64, 64) << qsizetype(262144) << true;
    QTest::newRow("64 x 64 gray, a byte more") << Gray(64, 64) << qsizetype(262145) << false;
}

// Whatever follows the first scan's header counts, up to the last byte: a
// file filled up after its end to the bytes that its frame may have loads, one
// with a byte more does not.
void TestDecodingWork::bytesEdge()
{
    QFETCH(Frame, frame);
    QFETCH(qsizetype, bytes);
    QFETCH(bool, loads);

    QByteArray file = ScanFile(frame, RepeatedRefinement(frame, 0));
    const qsizetype data = DataAfterFirstScanHeader(file);
    QVERIFY(data < bytes);
    file += QByteArray(bytes - data, '\0');
    QCOMPARE(DataAfterFirstScanHeader(file), bytes);
    QCOMPARE(Refused(file), !loads);
}

// The count finds every scan header wherever it stands in the data. Stray
// bytes stand before two refinement scans, 200 before each, enough that the
// band bounds the coefficients of the scan before them, and 511 more, some
// before the one and the rest before the other, so that the second scan's
// header stands at every offset from the first's while the file's work stays
// the same; the file
// with the most refinements that the decoder takes in, with stray bytes
// before its last scan that put it just over the budget, is refused at every
// offset, and with one stray byte fewer taken in.
void TestDecodingWork::scanAtEveryAlignment()
{
    const Frame frame = Gray(64, 64);
    auto file = [&](int refinements, int offset, int extra) {
        QList<Scan> scans = RepeatedRefinement(frame, refinements);
        scans[3].before = QByteArray(200 + offset, '\x12');
        scans[4].before = QByteArray(200 + 511 - offset, '\x12');
        scans.last().before += QByteArray(extra, '\x12');
        return ScanFile(frame, scans);
    };
    int good = 4;
    int bad = 1 << 14;
    QVERIFY(!Refused(file(good, 0, 0)));
    QVERIFY(Refused(file(bad, 0, 0)));
    while (bad - good > 1) {
        const int middle = (good + bad) / 2;
        (Refused(file(middle, 0, 0)) ? bad : good) = middle;
    }
    int under = 0;
    int over = 256;
    QVERIFY(Refused(file(good, 0, over)));
    while (over - under > 1) {
        const int middle = (under + over) / 2;
        (Refused(file(good, 0, middle)) ? over : under) = middle;
    }
    for (int offset = 0; offset < 512; ++offset) {
        QVERIFY2(Refused(file(good, offset, over)), qPrintable(QString::number(offset)));
        QVERIFY2(!Refused(file(good, offset, under)), qPrintable(QString::number(offset)));
    }
}

QTEST_GUILESS_MAIN(TestDecodingWork)
#include "tst_decodingwork.moc"
