/*
 * Loads JPEG fixtures and files made on the spot through a picture object, and compares each
 * outcome with an expected string. Loads inside the test process go through a viewer helper, which
 * notes the picture, its pixels and the change count before a load, so that a test can then ask
 * whether a failure left all of it alone or a success was announced once. Cases that need another
 * user, other locale variables or a memory limit run a separate probe program, whose output has
 * the same "ok WxH" or "error CLASS: MESSAGE" form. Data functions supply the rows, and scratch
 * folders hold files that must not outlive a test.
 */
#include "base/exception.h"
#include "graphics/picturefile.h"
#include "graphics/tjpegimage.h"
#include "graphics/tpicture.h"
#include "support/classname.h"
#include "support/pictures.h"
#include "support/tool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// HELMO_FIXTURES has to be a string literal from the build, since it is joined to "/jpeg/" when
// compiled. The file need not exist: the missing-file rows pass such a path on purpose.
QString Fixture(const QString &name)
{
    return QStringLiteral(HELMO_FIXTURES "/jpeg/") + name;
}

// A fixture that cannot be opened gives an empty array, not an error. Written out as a picture,
// that would load as "ok 0x0", so a row expecting "ok 61x45" still fails.
QByteArray FixtureBytes(const QString &name)
{
    QFile file(Fixture(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file under a name given as raw bytes, so that names in any
// character set can be made.
bool WriteFile(const QByteArray &path, const QByteArray &contents)
{
    // Plain stdio takes the bytes as they are, whereas a QString name would first go through an
    // encoding and could not hold a lone byte such as E4.
    std::FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(contents.constData(), 1, std::size_t(contents.size()), file) ==
                         std::size_t(contents.size());
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too: buffered bytes may only reach the disk here, so a full disk can show up as late as
    // this.
    return std::fclose(file) == 0 && written;
}

// A file made under a raw name, removed when the object goes: QTemporaryDir
// cannot remove names that are not valid UTF-8.
struct RawFile
{
    // Empty means that no file was made, and then nothing is unlinked.
    QByteArray path;
    ~RawFile()
    {
        if (!path.isEmpty())
            ::unlink(path.constData());
    }
};

// The name appears in the message just as the caller passed it, relative or absolute, so an
// expected text must use the same form of name as the load.
QString OpenError(const QString &fileName)
{
    return QStringLiteral("error EFOpenError: Unable to open file \"%1\"").arg(fileName);
}

// Where a decoded picture differs from a reference decode in size or in the
// colour of a pixel; empty when they are the same.
QString PixelDifference(const QImage &actual, const QImage &expected)
{
    // Sizes are compared first because the loops below take their bounds from one image and index
    // both. Two null images are both 0x0 and count as equal, while a reference that failed to load
    // differs in size from any real picture.
    if (actual.size() != expected.size()) {
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    }
    // Both sides are brought to 32 bits a pixel, so that a gray reference can be compared with a
    // colour decode and the rows can be read as QRgb.
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage b = expected.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // XOR leaves the differing bits and the mask drops the alpha byte: ff102030 against
            // 00102030 gives ff000000, which masks to 0 and counts as the same colour. The first
            // real difference ends the search.
            if ((rowA[x] ^ rowB[x]) & RGB_MASK) {
                return QStringLiteral("pixel (%1,%2) is #%3, expected #%4")
                    .arg(x)
                    .arg(y)
                    .arg(rowA[x] & RGB_MASK, 6, 16, QLatin1Char('0'))
                    .arg(rowB[x] & RGB_MASK, 6, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

// A picture as a picture view holds it, already showing a first picture, with
// the calls of its OnChange counted.
class Viewer
{
public:
    // The handler is set before the first load, so that load may be counted as well. This does no
    // harm, since the checks compare with the count taken at the start of Load and not with zero.
    Viewer()
    {
        picture.OnChange = [this] { ++m_changes; };
        picture.LoadFromFile(Fixture(QStringLiteral("baseline444.jpg")));
    }

    // Loads a file and describes the outcome: "ok WIDTHxHEIGHT" or
    // "error CLASS: MESSAGE".
    QString Load(const QString &fileName)
    {
        // The state is noted before the attempt, and Unchanged and ToldOnce refer to the latest
        // call of Load only.
        m_before = picture.Graphic();
        // A deep copy, so that a failed load which wrote into the existing pixels would be
        // noticed; a shared image would compare them with themselves.
        m_beforePixels = Image().copy();
        m_changesBefore = m_changes;
        try {
            picture.LoadFromFile(fileName);
            // A successful load must leave a graphic behind, even for an empty file, because its
            // size is read here without a null check. An empty file gives "ok 0x0".
            return QStringLiteral("ok %1x%2")
                .arg(picture.Graphic()->Width())
                .arg(picture.Graphic()->Height());
        } catch (const Exception &e) {
            // The class name is part of the outcome, so a test tells EFOpenError from
            // EInvalidGraphic even though both are caught as Exception. Anything not derived from
            // Exception passes through and fails the test.
            return QStringLiteral("error %1: %2")
                .arg(QString::fromLatin1(ClassName(e)), e.Message());
        }
    }

    // After a failed load: the previous picture is still there, pixels and
    // all, and nobody was told of a change.
    bool Unchanged() const
    {
        // The same object is required, not just an equal one: replacing the graphic by a copy
        // would fail on the pointer. The count must not have moved either, so a change announced
        // and then undone is noticed as well.
        return picture.Graphic() == m_before && m_changes == m_changesBefore &&
               Image() == m_beforePixels;
    }
    // After a successful load: told exactly once.
    bool ToldOnce() const { return m_changes == m_changesBefore + 1; }

    const QImage &Image() const
    {
        // Static because the function returns a reference, which must stay valid after the call.
        // The cast gives null for a missing graphic or one of another class, and both then read as
        // a null image.
        static const QImage none;
        const auto *jpeg = dynamic_cast<const TJpegImage *>(picture.Graphic());
        return jpeg ? jpeg->Image() : none;
    }

    TPicture picture;

private:
    int m_changes = 0;
    int m_changesBefore = 0;
    // Kept for comparing addresses only. After a successful load the old graphic may be gone, so
    // this pointer must not be followed.
    const TGraphic *m_before = nullptr;
    QImage m_beforePixels;
};

// Makes a directory the current one for its lifetime.
class CurrentDir
{
public:
    // The previous directory is saved in the initialiser, before the body changes it. Objects of
    // this class must end in reverse order of creation, or the wrong directory is restored.
    explicit CurrentDir(const QString &path) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~CurrentDir() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// Another process holding a lock on a file, through the flock command, until
// Release or the end of the object. The holder waits on its standard input,
// so closing that ends it.
class LockHolder
{
public:
    LockHolder(const QString &flock, const QString &mode, const QString &path)
    {
        // Its own process group, so that a stuck holder goes with its children.
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        // flock runs the command only once it has the lock, so the word "locked" on the output
        // proves that the lock is held. exec then puts cat in the place of the shell, and cat
        // stays until its input closes.
        m_process.start(
            flock, {mode, path, QStringLiteral("-c"), QStringLiteral("echo locked; exec cat")});
        // The wait fails after ten seconds without output or when the process ends early. Locked
        // then stays false, and the test has to check it before relying on the lock.
        while (m_process.waitForReadyRead(10000)) {
            if (m_process.readAll().contains("locked")) {
                m_locked = true;
                break;
            }
        }
    }
    ~LockHolder() { Release(); }

    bool Locked() const { return m_locked; }

    // May be called more than once: the destructor calls it again after an explicit release, and a
    // process that has ended is left alone.
    void Release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // End of input lets cat finish, then flock, and the lock goes with them. Waiting for that
        // matters, since a caller may load the file right after the return.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            ::kill(-pid_t(m_process.processId()), SIGKILL);
            // After the kill this collects the process, so that the QProcess is not destroyed
            // while it still runs.
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
    bool m_locked = false;
};

// The listing itself holds a descriptor while it is read, so the number is only good for
// comparison with another call. System is needed to include pipes, sockets and devices, which QDir
// leaves out otherwise.
int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

struct ProbeRun
{
    // True only when the probe ended by itself in time. A crash, a timeout or a failed start
    // leaves it false, and the other fields then say nothing useful.
    bool finished = false;
    int exitCode = -1;
    // Standard output without surrounding white space, so that it can be compared directly with an
    // outcome from Viewer::Load.
    QString output;
};

// Runs the probe on a file name in a fresh process; through a command that
// starts it, such as one that drops privileges, when one is given.
ProbeRun RunProbe(QProcess &probe, const QString &fileName, const QStringList &through = {})
{
    // The caller owns the process object, so it can set the environment, the directory or a child
    // modifier beforehand and read the error output afterwards. With a starter such as {setpriv,
    // --reuid=nobody}, the first item is the program, and the rest comes before the probe and the
    // file name as arguments.
    if (through.isEmpty())
        probe.start(QStringLiteral(LOADPROBE), {fileName});
    else
        probe.start(through.first(), through.mid(1) << QStringLiteral(LOADPROBE) << fileName);
    ProbeRun run;
    run.finished = probe.waitForFinished(120000) && probe.exitStatus() == QProcess::NormalExit;
    run.exitCode = probe.exitCode();
    run.output = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    return run;
}

} // namespace

// Qt Test finds the tests through the private slots and pairs each with the slot of the same name
// ending in _data. A paired test runs once for each row, and QFETCH looks columns up by name, so
// names and types must agree on both sides.
class TestPicture : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void fourComponents_data();
    void fourComponents();
    void extension_data();
    void extension();
    void kindFromContents_data();
    void kindFromContents();
    void fileExtension_data();
    void fileExtension();
    void locks_data();
    void locks();
    void unreadable_data();
    void unreadable();
    void localeIsUtf8_data();
    void localeIsUtf8();
    void localeNames_data();
    void localeNames();
    void outOfMemory();
    void hugeFileStart_data();
    void hugeFileStart();
    void largePicture();
    void nothingCached();
    void namedPipe();
    void folder();
    void noDescriptorLeaks();
};

void TestPicture::load_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("outcome");
    // Empty for a success means that the picture must have no pixels; for an error the column is
    // not used.
    QTest::addColumn<QString>("reference");

    const QString ok = QStringLiteral("ok 61x45");
    const QString jpegError = QStringLiteral("error Exception: JPEG error");

    QTest::newRow("baseline 4:2:0") << "baseline420.jpg" << ok << "baseline420.ppm";
    QTest::newRow("baseline 4:2:2") << "baseline422.jpg" << ok << "baseline422.ppm";
    QTest::newRow("baseline 4:4:4") << "baseline444.jpg" << ok << "baseline444.ppm";
    QTest::newRow("progressive") << "progressive.jpg" << ok << "progressive.ppm";
    QTest::newRow("gray") << "gray.jpg" << ok << "gray.pgm";
    QTest::newRow("restart markers") << "restart.jpg" << ok << "restart.ppm";
    QTest::newRow("cut in the scan: warnings only") << "cut_in_scan.jpg" << ok << "cut_in_scan.ppm";
    // The reference is that of the plain progressive file: the added scans must not change a
    // pixel.
    QTest::newRow("5000 extra scans") << "many_scans.jpg" << ok << "progressive.ppm";
    QTest::newRow("empty file: empty picture") << "empty.jpg"
                                               << "ok 0x0"
                                               << "";

    QTest::newRow("cut before the scan") << "cut_before_scan.jpg" << jpegError << "";
    QTest::newRow("PNG under a JPEG name") << "png_named.jpg" << jpegError << "";
    QTest::newRow("text under a JPEG name") << "text_named.jpg" << jpegError << "";
    QTest::newRow("frame wider than 65500") << "frame_too_wide.jpg" << jpegError << "";
    QTest::newRow("arithmetic coding") << "arithmetic.jpg" << jpegError << "";
    QTest::newRow("arithmetic coding, progressive")
        << "arithmetic_progressive.jpg" << jpegError << "";
    QTest::newRow("12-bit samples") << "precision12.jpg" << jpegError << "";
    QTest::newRow("lossless") << "lossless.jpg" << jpegError << "";
    QTest::newRow("hierarchical") << "hierarchical.jpg" << jpegError << "";
    // Two components have no colour model to show them in.
    QTest::newRow("two components") << "two_components.jpg" << jpegError << "";
    QTest::newRow("missing file") << "missing.jpg"
                                  << OpenError(Fixture(QStringLiteral("missing.jpg"))) << "";
    // frame_max.jpg would take 16 GiB of pixels: see outOfMemory.
}

void TestPicture::load()
{
    QFETCH(QString, fixture);
    QFETCH(QString, outcome);
    QFETCH(QString, reference);

    Viewer viewer;
    QCOMPARE(viewer.Load(Fixture(fixture)), outcome);
    // Everything after this block concerns successful loads; a failure has no pixels of its own to
    // compare.
    if (outcome.startsWith(QLatin1String("error"))) {
        QVERIFY(viewer.Unchanged());
        return;
    }
    QVERIFY(viewer.ToldOnce());
    if (reference.isEmpty()) {
        QVERIFY(viewer.Image().isNull());
        return;
    }
    // The format is checked on the loaded image itself, because PixelDifference converts its
    // inputs and would hide another one.
    QCOMPARE(viewer.Image().format(), QImage::Format_RGB32);
    const QImage expected(Fixture(reference));
    // An unreadable reference stops here, so that it is not reported as a fault of the decoded
    // size.
    QVERIFY(!expected.isNull());
    const QString difference = PixelDifference(viewer.Image(), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestPicture::fourComponents_data()
{
    QTest::addColumn<QString>("fixture");

    QTest::newRow("CMYK, Adobe marker: inverted inks") << "cmyk_adobe.jpg";
    QTest::newRow("CMYK without marker: plain inks") << "cmyk_plain.jpg";
    QTest::newRow("YCCK, Adobe marker") << "ycck_adobe.jpg";
}

void TestPicture::fourComponents()
{
    QFETCH(QString, fixture);

    Viewer viewer;
    QCOMPARE(viewer.Load(Fixture(fixture)), QStringLiteral("ok 48x32"));
    QVERIFY(viewer.ToldOnce());
    // Solid quadrants: red, green / blue, white; compressed, so nearly exact.
    const struct
    {
        // The picture is 48x32, so each quadrant is 24x16 and the first centre lies at (12,8).
        // Sampling there keeps away from the borders, where compression mixes neighbouring
        // colours.
        QPoint centre;
        QRgb colour;
    } quadrants[] = {{{12, 8}, qRgb(255, 0, 0)},
                     {{36, 8}, qRgb(0, 255, 0)},
                     {{12, 24}, qRgb(0, 0, 255)},
                     {{36, 24}, qRgb(255, 255, 255)}};
    for (const auto &quadrant : quadrants) {
        const QRgb pixel = viewer.Image().pixel(quadrant.centre);
        // Each channel has its own tolerance of 8: for red, 247 passes and 246 does not. Inks
        // taken the wrong way round would miss by far more than that.
        const bool near = qAbs(qRed(pixel) - qRed(quadrant.colour)) <= 8 &&
                          qAbs(qGreen(pixel) - qGreen(quadrant.colour)) <= 8 &&
                          qAbs(qBlue(pixel) - qBlue(quadrant.colour)) <= 8;
        QVERIFY2(near, qPrintable(QStringLiteral("pixel (%1,%2) is #%3, expected about #%4")
                                      .arg(quadrant.centre.x())
                                      .arg(quadrant.centre.y())
                                      .arg(pixel & RGB_MASK, 6, 16, QLatin1Char('0'))
                                      .arg(quadrant.colour & RGB_MASK, 6, 16, QLatin1Char('0'))));
    }
}

void TestPicture::extension_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contents"); // a fixture; empty: no such file
    QTest::addColumn<QString>("outcome");

    // Contents and name are varied separately: JPEG data under a wrong extension must still be
    // refused, which shows that a given extension decides without a look at the contents.
    const QString jpeg = QStringLiteral("baseline420.jpg");
    const QString png = QStringLiteral("png_named.jpg");
    const QString ok = QStringLiteral("ok 61x45");
    const QString unknownExtension =
        QStringLiteral("error EInvalidGraphic: Unknown picture extension");
    const QString unknownFormat = QStringLiteral("error EInvalidGraphic: Unknown picture format");

    QTest::newRow("JPG in capitals") << "x.JPG" << jpeg << ok;
    QTest::newRow("jpe") << "x.jpe" << jpeg << ok;
    QTest::newRow("jfif") << "x.jfif" << jpeg << ok;
    QTest::newRow("jpeg") << "x.jpeg" << jpeg << ok;
    QTest::newRow("last full stop counts") << "x.png.jpg" << jpeg << ok;
    // The extension has to match as a whole; neither a shortened nor a lengthened one is accepted.
    QTest::newRow("jp") << "x.jp" << jpeg << unknownExtension;
    QTest::newRow("jpgx") << "x.jpgx" << jpeg << unknownExtension;
    QTest::newRow("png") << "x.png" << jpeg << unknownExtension;
    QTest::newRow("png after jpg") << "x.jpg.png" << jpeg << unknownExtension;

    QTest::newRow("no extension, JPEG") << "x" << jpeg << ok;
    QTest::newRow("no extension, PNG") << "x" << png << unknownFormat;
    QTest::newRow("no extension, text") << "x"
                                        << "text_named.jpg" << unknownFormat;
    // Nothing follows the full stop, so this counts as no extension and the contents decide, as
    // they do for the names below whose full stop comes before a slash or backslash.
    QTest::newRow("trailing full stop") << "x." << jpeg << ok;
    QTest::newRow("full stop in a folder, JPEG") << "dir.png/x" << jpeg << ok;
    QTest::newRow("full stop in a folder, PNG") << "dir.jpg/x" << png << unknownFormat;
    QTest::newRow("backslash after the full stop") << "x.png\\y" << jpeg << ok;

    QTest::newRow("missing, unknown extension: the open fails first")
        << "missing.png"
        << "" << OpenError(QStringLiteral("missing.png"));
    QTest::newRow("missing, no extension") << "x"
                                           << "" << OpenError(QStringLiteral("x"));
    QTest::newRow("missing folder") << "Bilder/See_rot.jpg"
                                    << "" << OpenError(QStringLiteral("Bilder/See_rot.jpg"));
}

void TestPicture::extension()
{
    QFETCH(QString, fileName);
    QFETCH(QString, contents);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!contents.isEmpty()) {
        // Makes the folder part of names such as "dir.png/x"; for a plain name this is the scratch
        // folder itself, which already exists. The backslash in "x.png\y" is an ordinary character
        // of the name here.
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(fileName)).path()));
        QVERIFY(QFile::copy(Fixture(contents), dir.filePath(fileName)));
    }
    Viewer viewer;
    // Relative names in the rows resolve against the scratch folder from here on. Declared after
    // dir, this object goes first and leaves the folder before it is deleted.
    const CurrentDir current(dir.path());
    QCOMPARE(viewer.Load(fileName), outcome);
    QVERIFY(outcome.startsWith(QLatin1String("ok")) ? viewer.ToldOnce() : viewer.Unchanged());
}

void TestPicture::kindFromContents_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("outcome");

    const QByteArray jpeg = FixtureBytes(QStringLiteral("baseline420.jpg"));
    // The decoder takes what follows the start-of-image marker for the rest
    // of the data, and passes over a stray byte before the next marker.
    const QByteArray strayByte = jpeg.left(2) + QByteArray(1, '\0') + jpeg.mid(2);
    const QString ok = QStringLiteral("ok 61x45");
    const QString unknownFormat = QStringLiteral("error EInvalidGraphic: Unknown picture format");

    QTest::newRow("stray byte after the marker, JPEG name") << "x.jpg" << strayByte << ok;
    QTest::newRow("stray byte after the marker, no extension") << "x" << strayByte << ok;
    // Two bytes are enough to choose JPEG, so the error comes from the decoder. With one byte no
    // kind is found and the error is EInvalidGraphic.
    QTest::newRow("the marker alone")
        << "x" << QByteArray("\xFF\xD8", 2) << "error Exception: JPEG error";
    QTest::newRow("half the marker") << "x" << QByteArray("\xFF", 1) << unknownFormat;
    // A start-of-image marker at offset 2 does not count: the data must begin with it. The
    // explicit lengths make the byte counts plain.
    QTest::newRow("another marker") << "x" << QByteArray("\xFF\xD9\xFF\xD8", 4) << unknownFormat;
}

// A name without extension has its picture kind chosen by the contents: the
// kind is JPEG wherever the data begin as the decoder reads JPEG data.
void TestPicture::kindFromContents()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
    // Closed before the load, since buffered bytes would otherwise be missing from what the loader
    // reads.
    file.close();
    Viewer viewer;
    QCOMPARE(viewer.Load(file.fileName()), outcome);
    QVERIFY(outcome.startsWith(QLatin1String("ok")) ? viewer.ToldOnce() : viewer.Unchanged());
}

void TestPicture::fileExtension_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("extension");

    QTest::newRow("plain") << "a.jpg"
                           << "jpg";
    // The extension comes back as written, so comparing without regard to case is left to the
    // caller.
    QTest::newRow("case kept") << "a.JPeg"
                               << "JPeg";
    QTest::newRow("last full stop") << "a.tar.gz"
                                    << "gz";
    QTest::newRow("in a folder") << "dir.d/a.jpg"
                                 << "jpg";
    QTest::newRow("name starting with a full stop") << ".jpg"
                                                    << "jpg";
    QTest::newRow("none") << "a"
                          << "";
    QTest::newRow("trailing full stop") << "a."
                                        << "";
    // Only a full stop in the last part of the name counts; the one in "dir.d" belongs to the
    // folder.
    QTest::newRow("slash after the full stop") << "dir.d/a"
                                               << "";
    QTest::newRow("backslash after the full stop") << "a.b\\c"
                                                   << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPicture::fileExtension()
{
    QFETCH(QString, fileName);
    QFETCH(QString, extension);
    QCOMPARE(FileExtension(fileName), extension);
}

void TestPicture::locks_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("loads");

    // The two rows together show that loading gets along with other readers but not with a holder
    // that wants the file alone.
    QTest::newRow("exclusive lock: open fails") << "--exclusive" << false;
    QTest::newRow("shared lock: loads") << "--shared" << true;
}

void TestPicture::locks()
{
    QFETCH(QString, mode);
    QFETCH(bool, loads);

    TOOL_BENCH(bench, "flock");
    const QString path = bench.FilePath(QStringLiteral("locked.jpg"));
    QVERIFY(QFile::copy(Fixture(QStringLiteral("baseline420.jpg")), path));

    Viewer viewer;
    LockHolder holder(bench.Tool("flock"), mode, path);
    // Without this check a holder that failed to start would let the shared row pass with no lock
    // in place.
    QVERIFY(holder.Locked());
    // Counted after the holder has started, because the pipes to its process are descriptors of
    // this process too. The second count comes before Release for the same reason.
    const int descriptors = OpenDescriptors();
    // The lock is not waited for: were it, the load would only return once
    // the holder ends, and then succeed.
    const QString outcome = viewer.Load(path);
    QCOMPARE(OpenDescriptors(), descriptors);
    if (loads) {
        QCOMPARE(outcome, QStringLiteral("ok 61x45"));
        QVERIFY(viewer.ToldOnce());
        return;
    }
    QCOMPARE(outcome, OpenError(path));
    QVERIFY(viewer.Unchanged());
    holder.Release();
    // The same file loads once the lock is gone, so the lock and nothing else caused the failure.
    QCOMPARE(viewer.Load(path), QStringLiteral("ok 61x45"));
}

void TestPicture::unreadable_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("loads");

    QTest::newRow("readable by all") << 0644 << true;
    // Mode 0 shuts out the owner as well, so the row works for an ordinary user who made the file.
    QTest::newRow("no read permission") << 0 << false;
}

// A file that the user may not read cannot be opened. The loader runs as an
// ordinary user, since the superuser reads any file: run as root (as in CI),
// in a child that drops its privileges to the user nobody.
void TestPicture::unreadable()
{
    QFETCH(int, mode);
    QFETCH(bool, loads);

    const bool root = ::geteuid() == 0;
    TOOL_BENCH(bench, "setpriv");
    // The scratch folder is its owner's alone: the other user must get as far
    // as the file itself.
    QVERIFY(::chmod(QFile::encodeName(bench.Path()).constData(), 0755) == 0);
    const QString path = bench.FilePath(QStringLiteral("secret.jpg"));
    QVERIFY(QFile::copy(Fixture(QStringLiteral("baseline420.jpg")), path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);

    QProcess probe;
    // Clearing the supplementary groups matters: otherwise the child would keep root's groups
    // along with its new user and group.
    const QStringList asNobody = {bench.Tool("setpriv"), QStringLiteral("--reuid=nobody"),
                                  QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups")};
    const ProbeRun run = RunProbe(probe, path, root ? asNobody : QStringList());
    // On a failed run the probe's error output becomes the test message, for instance when the
    // starter refuses to change the user.
    QVERIFY2(run.finished, qPrintable(probe.readAllStandardError()));
    // A refused picture is a normal result for the probe: it exits with 0 and reports the error on
    // its output. Another code means trouble in the probe itself.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, loads ? QStringLiteral("ok 61x45") : OpenError(path));
    // Root would read the file in this process whatever its mode, so the second row could not hold
    // here.
    if (root)
        return;
    // An ordinary user's suite sees the view, too: it keeps its picture.
    Viewer viewer;
    QCOMPARE(viewer.Load(path), run.output);
    QVERIFY(loads ? viewer.ToldOnce() : viewer.Unchanged());
}

void TestPicture::localeIsUtf8_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<bool>("utf8");

    QTest::newRow("UTF-8") << QByteArray("de_DE.UTF-8") << true;
    QTest::newRow("utf8") << QByteArray("de_DE.utf8") << true;
    QTest::newRow("Utf-8 with modifier") << QByteArray("de_DE.Utf-8@euro") << true;
    // A locale that names no character set counts as UTF-8, and so do "C" and an empty value.
    QTest::newRow("no character set") << QByteArray("de_DE") << true;
    QTest::newRow("C") << QByteArray("C") << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("Latin-1") << QByteArray("de_DE.ISO-8859-1") << false;
    QTest::newRow("Latin-9 with modifier") << QByteArray("de_DE.ISO-8859-15@euro") << false;
    // Guards against a test for the "UTF" prefix alone.
    QTest::newRow("UTF-16") << QByteArray("xx_XX.UTF-16") << false;
}

void TestPicture::localeIsUtf8()
{
    QFETCH(QByteArray, locale);
    QFETCH(bool, utf8);
    QCOMPARE(LocaleIsUtf8(locale), utf8);
}

void TestPicture::localeNames_data()
{
    QTest::addColumn<QByteArray>("nameOnDisk"); // empty: no file
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("outcome");

    // The same letter, U+00E4, is the single byte E4 in Latin-1 and the two bytes C3 A4 in UTF-8.
    // A loader that encodes by the wrong locale therefore asks for a name that is not on the disk.
    const QByteArray latin1 = "See\xe4.jpg";
    const QByteArray utf8 = "See\xc3\xa4.jpg";
    const QString name = QStringLiteral("See\u00e4.jpg");
    const QString ok = QStringLiteral("ok 61x45");

    QTest::newRow("Latin-1 name, Latin-1 locale")
        << latin1 << name << QStringList{"LANG=de_DE.ISO-8859-1"} << ok;
    QTest::newRow("Latin-1 name, UTF-8 locale")
        << latin1 << name << QStringList{"LANG=de_DE.UTF-8"} << OpenError(name);
    QTest::newRow("UTF-8 name, UTF-8 locale")
        << utf8 << name << QStringList{"LANG=de_DE.UTF-8"} << ok;
    QTest::newRow("UTF-8 name, Latin-1 locale")
        << utf8 << name << QStringList{"LANG=de_DE.ISO-8859-1"} << OpenError(name);
    QTest::newRow("LC_ALL before LANG")
        << utf8 << name << QStringList{"LC_ALL=C.UTF-8", "LANG=de_DE.ISO-8859-1"} << ok;
    // An empty LC_ALL counts as not set, so the search goes on to LC_MESSAGES, whose Latin-1 finds
    // the byte E4. Stopping at LC_ALL or skipping to LANG would give UTF-8 and miss the file.
    QTest::newRow("empty LC_ALL, LC_MESSAGES before LANG")
        << latin1 << name
        << QStringList{"LC_ALL=", "LC_MESSAGES=de_DE.ISO-8859-1", "LANG=de_DE.UTF-8"} << ok;
    QTest::newRow("no locale variables") << utf8 << name << QStringList{} << ok;
    QTest::newRow("locale without character set")
        << utf8 << name << QStringList{"LANG=de_DE"} << ok;
    // The modifier must be cut off before the character set is looked up. Byte A4 is the euro sign
    // in ISO-8859-15 but another character in ISO-8859-1, so the row also tells these two apart.
    QTest::newRow("modifier after the character set")
        << QByteArray("See\xa4.jpg") << QStringLiteral("See\u20ac.jpg")
        << QStringList{"LANG=de_DE.ISO-8859-15@euro"} << ok;
    // The message names the file as it went to the system.
    QTest::newRow("character the locale lacks")
        << QByteArray() << QStringLiteral("Dach\u20ac.jpg") << QStringList{"LANG=de_DE.ISO-8859-1"}
        << OpenError(QStringLiteral("Dach?.jpg"));
}

void TestPicture::localeNames()
{
    QFETCH(QByteArray, nameOnDisk);
    QFETCH(QString, fileName);
    QFETCH(QStringList, environment);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Declared after dir so that it is destroyed first: the file must be gone before QTemporaryDir
    // removes the folder.
    RawFile file;
    if (!nameOnDisk.isEmpty()) {
        file.path = QFile::encodeName(dir.path()) + '/' + nameOnDisk;
        QVERIFY(WriteFile(file.path, FixtureBytes(QStringLiteral("baseline420.jpg"))));
    }
    // The rest of the environment is kept, but the three variables are removed first, so that the
    // locale of whoever runs the tests cannot decide a row.
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        variables.remove(QLatin1String(name));
    for (const QString &assignment : environment) {
        // Split at the first equals sign: "LC_ALL=" gives the name LC_ALL and an empty value,
        // which is set and not left out.
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        variables.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    QProcess probe;
    probe.setProcessEnvironment(variables);
    // The file name stays relative, so expected messages contain the bare name and not the path of
    // the scratch folder.
    probe.setWorkingDirectory(dir.path());
    const ProbeRun run = RunProbe(probe, fileName);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, outcome);
}

void TestPicture::outOfMemory()
{
#ifdef HELMO_SANITIZED
    QSKIP("the address sanitizer reserves more address space than any limit would leave");
#endif
    // The pixels of a 65500 x 65500 picture take 16 GiB; in a process
    // limited to 1 GiB they cannot be had.
    QProcess probe;
    // The modifier runs in the child before the probe starts, so the limit binds the probe and not
    // the test process. At four bytes a pixel, 65500 x 65500 comes to 17,161,000,000 bytes, about
    // sixteen times the limit of 1,073,741,824.
    probe.setChildProcessModifier([] {
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    const ProbeRun run = RunProbe(probe, Fixture(QStringLiteral("frame_max.jpg")));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QStringLiteral("error EOutOfMemory: Not enough memory for a picture of "
                                        "65500 x 65500 pixels"));
}

void TestPicture::hugeFileStart_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("outcome");

    // Widened before the shift, since 20 << 30 does not fit in 32 bits. The result, 21474836480,
    // is the number in the expected message, so it must equal the size that hugeFileStart gives
    // the file.
    const qint64 size = qint64(20) << 30;
    const QString tooLarge =
        QStringLiteral("error EOutOfMemory: Not enough memory to read a file of %1 bytes")
            .arg(size);
    const QString jpegError = QStringLiteral("error Exception: JPEG error");
    // The file name ends in .jpg, so its kind is settled by the name and the refusal is a JPEG
    // error, not an unknown format.
    QTest::newRow("zeros") << QByteArray() << jpegError;
    QTest::newRow("PNG signature") << QByteArray("\x89PNG\r\n\x1a\n", 8) << jpegError;
    QTest::newRow("a marker, but not the start of an image")
        << QByteArray("\xFF\xD9", 2) << jpegError;
    // A JPEG file is still read whole before it is decoded.
    QTest::newRow("start of a JPEG image") << QByteArray("\xFF\xD8\xFF\xE0", 4) << tooLarge;
}

// A 20 GB file (sparse: it takes no room on the disk) in a process whose
// address space is limited to 1 GiB: a file that does not begin as JPEG data
// fails on its first bytes, before the whole file is read or its memory asked
// for; reading it whole would fail for want of memory.
void TestPicture::hugeFileStart()
{
#ifdef HELMO_SANITIZED
    QSKIP("the address sanitizer reserves more address space than any limit would leave");
#endif
    QFETCH(QByteArray, start);
    QFETCH(QString, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("huge.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(start), start.size());
    // Extends the file behind the start bytes with a hole that reads as zeros; with an empty start
    // the whole file is zeros.
    QVERIFY(file.resize(qint64(20) << 30));
    file.close();

    QProcess probe;
    // The limit is set in the child alone. An attempt to hold the 20 GiB there ends in
    // EOutOfMemory, which tells the rows that read on from those that stop early.
    probe.setChildProcessModifier([] {
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    const ProbeRun run = RunProbe(probe, path);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, outcome);
}

void TestPicture::largePicture()
{
    TOOL_BENCH(bench, "cjpeg", "djpeg");
    const QString path = bench.FilePath(QStringLiteral("large.jpg"));
    const QString referencePath = bench.FilePath(QStringLiteral("large.ppm"));
    QVERIFY(EncodeDetailedPicture(path, {6000, 4000},
                                  {QStringLiteral("-quality"), QStringLiteral("90")})
                .ok());
    // The reference is decoded from the very file under test, so loss from compression is the same
    // on both sides and the pixels can be required to match exactly.
    QVERIFY(RunTool(bench.Tool("djpeg"), {QStringLiteral("-outfile"), referencePath, path}).ok());

    Viewer viewer;
    QCOMPARE(viewer.Load(path), QStringLiteral("ok 6000x4000"));
    QVERIFY(viewer.ToldOnce());
    const QString difference = PixelDifference(viewer.Image(), QImage(referencePath));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestPicture::nothingCached()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.jpg"));
    QFile file(path);
    Viewer viewer;

    const struct
    {
        const char *fixture;
        // Both versions are 61x45, so the outcome string cannot tell them apart; only the
        // comparison of pixels shows which contents were loaded.
        const char *reference;
    } versions[] = {{"baseline420.jpg", "baseline420.ppm"}, {"gray.jpg", "gray.pgm"}};
    for (const auto &version : versions) {
        // Rewritten in place: the same file, new contents.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Also catches a fixture that could not be read, which would arrive here as an empty
        // array.
        QVERIFY(file.write(FixtureBytes(QLatin1String(version.fixture))) > 0);
        file.close();
        QCOMPARE(viewer.Load(path), QStringLiteral("ok 61x45"));
        QVERIFY(viewer.ToldOnce());
        const QString difference =
            PixelDifference(viewer.Image(), QImage(Fixture(QLatin1String(version.reference))));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    // With the file gone the load must fail, even though the same path loaded a moment ago, and
    // the gray picture stays in view.
    QVERIFY(file.remove());
    QCOMPARE(viewer.Load(path), OpenError(path));
    QVERIFY(viewer.Unchanged());
}

void TestPicture::namedPipe()
{
    // Opening a pipe that nobody writes to would wait for a writer. The
    // loader opens without waiting, and a pipe reports no size, so it reads
    // as an empty picture.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pipe.jpg"));
    // The encoded name is the one the loader must find, and the pipe has no writer during the
    // whole test.
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);

    Viewer viewer;
    QCOMPARE(viewer.Load(path), QStringLiteral("ok 0x0"));
    // Replacing the first picture by an empty one is a change like any other and is announced.
    QVERIFY(viewer.ToldOnce());
}

// A folder under a picture's name opens, reports a size, yields no bytes.
void TestPicture::folder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("folder.jpg"));
    QVERIFY(QDir().mkdir(path));
    Viewer viewer;
    QCOMPARE(viewer.Load(path), QStringLiteral("error EReadError: Stream read error"));
    // The open succeeds and the failure comes in reading, so this shows that the old picture
    // survives an error at that later stage as well.
    QVERIFY(viewer.Unchanged());
}

void TestPicture::noDescriptorLeaks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Failures after the open: unknown extension, unknown contents, decoder.
    const QString wrongExtension = dir.filePath(QStringLiteral("x.png"));
    const QString unknownContents = dir.filePath(QStringLiteral("x"));
    QVERIFY(QFile::copy(Fixture(QStringLiteral("baseline420.jpg")), wrongExtension));
    QVERIFY(QFile::copy(Fixture(QStringLiteral("png_named.jpg")), unknownContents));
    const QStringList files = {Fixture(QStringLiteral("baseline420.jpg")),
                               Fixture(QStringLiteral("empty.jpg")),
                               Fixture(QStringLiteral("missing.jpg")),
                               wrongExtension,
                               unknownContents,
                               Fixture(QStringLiteral("text_named.jpg")),
                               Fixture(QStringLiteral("cut_before_scan.jpg")),
                               Fixture(QStringLiteral("many_scans.jpg"))};

    Viewer viewer;
    // Taken after the viewer has loaded its first picture, so that a descriptor opened once and
    // kept from the first load on would not be taken for a leak.
    const int descriptors = OpenDescriptors();
    int loaded = 0;
    // Three rounds make a leak on one path show as three extra descriptors.
    for (int round = 0; round < 3; ++round) {
        for (const QString &file : files)
            loaded += viewer.Load(file).startsWith(QLatin1String("ok")) ? 1 : 0;
    }
    // Three of the eight files load: baseline420.jpg, empty.jpg and many_scans.jpg. Over three
    // rounds that gives 9, which confirms that successes and failures occurred in the expected
    // numbers before the descriptors are compared.
    QCOMPARE(loaded, 9);
    QCOMPARE(OpenDescriptors(), descriptors);
}

// Runs with a core application only, so no display is needed. The moc output is included below
// because a class with Q_OBJECT defined in a source file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TestPicture)
#include "tst_picture.moc"
