#include "base/exception.h"
#include "graphics/tjpegimage.h"
#include "graphics/tpicture.h"
#include "support/scanfile.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

// Runs an external tool; false when it is missing or fails.
bool RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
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

} // namespace

class TestDecodingWork : public QObject
{
    Q_OBJECT

private slots:
    void scanScripts_data();
    void scanScripts();
    void realEncoders_data();
    void realEncoders();
    void foundByFuzzing_data();
    void foundByFuzzing();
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

void TestDecodingWork::realEncoders_data()
{
    QTest::addColumn<bool>("grayscale");
    QTest::addColumn<QStringList>("jpegtranOptions");

    QTest::newRow("jpegtran -progressive") << false << QStringList{QStringLiteral("-progressive")};
    QTest::newRow("jpegtran -progressive, gray")
        << true << QStringList{QStringLiteral("-progressive")};
    QTest::newRow("jpegtran -arithmetic -progressive")
        << false << QStringList{QStringLiteral("-arithmetic"), QStringLiteral("-progressive")};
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

    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    if (cjpeg.isEmpty() || jpegtran.isEmpty())
        QSKIP("cjpeg and jpegtran are not installed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage source(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            row[x] = qRgb(x * 255 / 3999, y * 255 / 2999, ((x / 7) ^ (y / 5)) & 0xFF);
    }
    const QString sourcePath = dir.filePath(QStringLiteral("source.ppm"));
    const QString baseline = dir.filePath(QStringLiteral("baseline.jpg"));
    const QString progressive = dir.filePath(QStringLiteral("progressive.jpg"));
    const QString script = dir.filePath(QStringLiteral("script.txt"));
    QVERIFY(source.save(sourcePath, "PPM"));
    QVERIFY(WriteFile(script, kFineScript));
    QStringList cjpegArguments = {QStringLiteral("-quality"), QStringLiteral("90")};
    if (grayscale)
        cjpegArguments << QStringLiteral("-grayscale");
    QVERIFY(RunTool(cjpeg, cjpegArguments << QStringLiteral("-outfile") << baseline << sourcePath));
    jpegtranOptions.replaceInStrings(QStringLiteral("SCRIPT"), script);
    QVERIFY(RunTool(jpegtran,
                    jpegtranOptions << QStringLiteral("-outfile") << progressive << baseline));

    QImage expected;
    QImage actual;
    QCOMPARE(Load(baseline, &expected), QStringLiteral("ok 4000x3000"));
    QCOMPARE(Load(progressive, &actual), QStringLiteral("ok 4000x3000"));
    QVERIFY(actual == expected);
}

// Files that the fuzzer came up with, kept in tests/fixtures/fuzz.
void TestDecodingWork::foundByFuzzing_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("outcome");

    // 64829 x 211 pixels, arithmetic-coded, 174 scans of the same band of one
    // chroma component in 2 KB: within the work that Huffman-coded scans may
    // ask for, but each of its blocks costs the decoder four times as much.
    QTest::newRow("arithmetic-coded scans repeated")
        << "arithmetic_repeated_scans.jpg" << QStringLiteral("error JPEG error");
}

void TestDecodingWork::foundByFuzzing()
{
    QFETCH(QString, fixture);
    QFETCH(QString, outcome);
    QCOMPARE(Load(QStringLiteral(HELMO_FIXTURES "/fuzz/") + fixture), outcome);
}

QTEST_GUILESS_MAIN(TestDecodingWork)
#include "tst_decodingwork.moc"
