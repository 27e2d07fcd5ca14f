#include "support/lampwindow.h"
#include "support/memorygroup.h"
#include "support/pictures.h"
#include "support/scanfile.h"
#include "xsession.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace XSession;

namespace {

using LampWindow::Ausschalten;
using LampWindow::Einschalten;
using LampWindow::Lampe;

// A file of the given size that takes no room on the disk: the start of a
// JPEG image, then zeros. Such a file is read whole before it is decoded; a
// file that does not start so fails on its first bytes.
bool MakeSparseFile(const QString &path, qint64 size)
{
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("\xFF\xD8\xFF\xE0", 4) == 4 &&
           file.resize(size);
}

// The CPU time that a process has spent so far, in seconds; negative when
// the system does not say.
double ProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which is in parentheses: state
    // first, user time 12th and system time 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// What a click on a scene gave, or should give.
enum class Outcome { Picture, Box, PictureOrBox };

QString OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Picture:
        return QStringLiteral("picture");
    case Outcome::Box:
        return QStringLiteral("box");
    case Outcome::PictureOrBox:
        break;
    }
    return QStringLiteral("picture or box");
}

// A scene of the lamp window: where to click, and the picture it loads.
struct Scene
{
    QPoint at;
    const char *file;
};

const Scene kScenes[] = {{Einschalten, "Bilder/See_rot.jpg"},
                         {Ausschalten, "Bilder/See_blau.jpg"},
                         {Lampe, "Bilder/See_gelb.jpg"}};

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestOutOfMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void addressSpaceLimit();
    void sparseFileLargerThanMemory();
    void controlGroupLimit();
    void hostileFileBoxAtOnce_data();
    void hostileFileBoxAtOnce();
    void scenesInGroup_data();
    void scenesInGroup();

private:
    bool StartHelmo(Program &helmo, const QString &program = QStringLiteral(HELMO_PROGRAM),
                    const QStringList &arguments = {});
    void ExpectBoxAndGoOn(Program &helmo, QPoint button);

    QTemporaryDir m_dir;
    WindowId m_window = 0;
};

void TestOutOfMemory::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestOutOfMemory::init()
{
    QVERIFY(CopyScenePictures(m_dir.path()));
}

bool TestOutOfMemory::StartHelmo(Program &helmo, const QString &program,
                                 const QStringList &arguments)
{
    const std::optional<WindowId> window =
        helmo.startWithWindow(program, arguments, m_dir.path(), "Helmo");
    m_window = window.value_or(0);
    return window.has_value();
}

// A click on the button brings up the error box, where the process would
// otherwise be ended by the kernel; OK goes back to the window, and the next
// scene shows its picture without a box. (The box's words are the loader's,
// checked in tst_memory and tst_picture.)
void TestOutOfMemory::ExpectBoxAndGoOn(Program &helmo, QPoint button)
{
    QVERIFY(click(m_window, button));
    const std::optional<WindowId> box = helmo.waitForWindow("helmo", 30000);
    QVERIFY2(box, qPrintable(lastError()));
    QVERIFY(pressKey(*box, "Return"));
    QVERIFY(helmo.waitForNoWindow("helmo"));
    QVERIFY(helmo.isRunning());

    // Another scene, whose picture is sound, still loads: its picture is on
    // the screen, and no box came up for it.
    const bool on = button != Einschalten;
    const QImage picture =
        DecodeFile(m_dir.filePath(on ? "Bilder/See_rot.jpg" : "Bilder/See_blau.jpg"));
    QVERIFY(!picture.isNull());
    QVERIFY(click(m_window, on ? Einschalten : Ausschalten));
    QVERIFY2(waitForPicture(m_window, LampWindow::Picture.topLeft(), picture,
                            LampWindow::Picture.size(), 30000),
             qPrintable(lastError()));
    QVERIFY(!helmo.findWindow("helmo"));
    QVERIFY(helmo.isRunning());
}

// With its address space limited, a picture of 65500 x 65500 pixels (16 GiB)
// cannot be had: the box says so and the program goes on.
void TestOutOfMemory::addressSpaceLimit()
{
#ifdef HELMO_SANITIZED
    QSKIP("the sanitizers reserve more address space than the limit");
#endif
    QVERIFY(QFile::remove(m_dir.filePath("Bilder/See_rot.jpg")));
    QVERIFY(
        QFile::copy(HELMO_FIXTURES "/jpeg/frame_max.jpg", m_dir.filePath("Bilder/See_rot.jpg")));
    Program helmo;
    QVERIFY2(StartHelmo(helmo, QStringLiteral("prlimit"),
                        {QStringLiteral("--as=%1").arg(qint64(1) << 30), HELMO_PROGRAM}),
             qPrintable(lastError()));
    ExpectBoxAndGoOn(helmo, Einschalten);
    helmo.kill();
}

// A file larger than the machine's memory under a picture's name is not read
// into memory that is not there.
void TestOutOfMemory::sparseFileLargerThanMemory()
{
    const qint64 size = MemTotal() * 2 + 12345;
    QVERIFY(size > 12345);
    if (!MakeSparseFile(m_dir.filePath("Bilder/See_blau.jpg"), size))
        QSKIP("no sparse file of twice the memory can be made here");
    Program helmo;
    QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));
    ExpectBoxAndGoOn(helmo, Ausschalten);
    helmo.kill();
}

// In a control group whose limit is far below the machine's free memory, a
// file larger than that limit is refused, not read until the kernel ends the
// program.
void TestOutOfMemory::controlGroupLimit()
{
    constexpr qint64 limit = qint64(384) << 20;
    const std::unique_ptr<MemoryGroup> group = MakeGroup(limit);
    if (!group)
        QSKIP("no memory control group can be made here");
    const qint64 size = (qint64(1) << 30) + 7;
    QVERIFY(MakeSparseFile(m_dir.filePath("Bilder/See_rot.jpg"), size));
    Program helmo;
    QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));
    QVERIFY(group->Add(helmo.pid()));
    ExpectBoxAndGoOn(helmo, Einschalten);
    helmo.kill();
}

void TestOutOfMemory::hostileFileBoxAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("20 GB of zeros") << QStringLiteral("zeros");
    QTest::newRow("16384 x 16384, 40 scans hidden behind a reserved marker")
        << QStringLiteral("hidden");
    QTest::newRow("arithmetic-coded scans repeated") << QStringLiteral("arithmetic");
}

// The worst of the hostile files under a picture's name: the error box comes
// up at once, as the file fails before it is read whole or decoded. Read
// whole or decoded, each of them costs the program 7 to 90 s.
void TestOutOfMemory::hostileFileBoxAtOnce()
{
    QFETCH(QString, kind);
    const QString path = m_dir.filePath("Bilder/See_rot.jpg");
    QVERIFY(QFile::remove(path));
    if (kind == QLatin1String("zeros")) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(20) << 30))
            QSKIP("no sparse file of 20 GB can be made here");
    } else if (kind == QLatin1String("hidden")) {
        // Behind FF 02 at the last restart boundary of the first AC scan, whose
        // length field reads as the next scan's header.
        Frame frame{16384, 16384, 1, false, 65535};
        QList<Scan> scans = RepeatedRefinement(frame, 40);
        scans[1].intervals = int((qint64(2048) * 2048 + 65534) / 65535) - 1;
        scans[2].before = QByteArray("\xFF\x02", 2);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray bytes = ScanFile(frame, scans);
        QCOMPARE(file.write(bytes), bytes.size());
    } else {
        QVERIFY(QFile::copy(HELMO_FIXTURES "/fuzz/arithmetic_repeated_scans.jpg", path));
    }

    Program helmo;
    QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));
    const double cpu = ProcessCpuSeconds(helmo.pid());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(click(m_window, Einschalten));
    const std::optional<WindowId> box = helmo.waitForWindow("helmo", 30000);
    QVERIFY2(box, qPrintable(lastError()));
    const qint64 wall = clock.elapsed();
    const double spent = ProcessCpuSeconds(helmo.pid()) - cpu;
    qInfo("the box after %lld ms, %.3f s of the program's CPU", wall, spent);
    // CPU rather than the clock: the machine may be busy with other work.
    QVERIFY2(cpu >= 0 && spent < 2.0, qPrintable(QStringLiteral("%1 s of CPU").arg(spent)));
    QVERIFY(pressKey(*box, "Return"));
    QVERIFY(helmo.waitForNoWindow("helmo"));
    QVERIFY(helmo.isRunning());
    helmo.kill();
}

void TestOutOfMemory::scenesInGroup_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QList<QStringList>>("encodings"); // cjpeg's options, scene by scene
    QTest::addColumn<QList<Outcome>>("outcomes");

    const QStringList progressive420{"-quality", "90", "-progressive"};
    const QStringList progressive444{"-quality", "90", "-sample", "1x1", "-progressive"};
    // Pixels (96 MiB) and the coefficients of the progressive picture do not
    // fit beside the program: after the first box, the spare memory of the
    // failed picture must not count as room.
    QTest::newRow("120 MiB, three 24 MP progressive pictures")
        << qint64(120) << QList<QStringList>{progressive420, progressive420, progressive420}
        << QList<Outcome>{Outcome::Box, Outcome::Box, Outcome::Box};
    // The first picture fits; the second may, beside the first; the third
    // (coefficients of 144 MiB besides the pixels) cannot, even with the
    // released picture's memory taken back: counted as reclaimable and as
    // the spare, that memory would be counted twice.
    QTest::newRow("300 MiB, 24 MP 4:2:0, 4:2:0, then 4:4:4 progressive")
        << qint64(300) << QList<QStringList>{progressive420, progressive420, progressive444}
        << QList<Outcome>{Outcome::Picture, Outcome::PictureOrBox, Outcome::Box};
}

// The real program in a memory control group of its own, the three scenes
// clicked one after the other with large pictures: each click gives the
// scene's picture or the error box, the kernel never ends the program, and
// "Ende" ends it with status 0.
void TestOutOfMemory::scenesInGroup()
{
    QFETCH(qint64, limit);
    QFETCH(QList<QStringList>, encodings);
    QFETCH(QList<Outcome>, outcomes);
#ifdef HELMO_SANITIZED
    QSKIP("the sanitizers' shadow memory does not fit in the group");
#endif
    const std::unique_ptr<MemoryGroup> group = MakeGroup(limit << 20);
    if (!group)
        QSKIP("no memory control group can be made here");

    // Three different pictures, so that each scene's picture is told from
    // the one shown before it.
    QList<QImage> pictures;
    for (int i = 0; i < 3; ++i) {
        const QString path = m_dir.filePath(kScenes[i].file);
        QVERIFY(QFile::remove(path));
        const QString source = path + QStringLiteral(".ppm");
        QVERIFY(DetailedPicture(6000, 4000).mirrored(i & 1, i & 2).save(source, "PPM"));
        const ToolRun encoder =
            RunTool(QStringLiteral("cjpeg"), QStringList(encodings[i])
                                                 << QStringLiteral("-outfile") << path << source);
        QFile::remove(source);
        QVERIFY2(encoder.ok(), encoder.output.constData());
        pictures.append(DecodeFile(path).copy(QRect(QPoint(0, 0), LampWindow::Picture.size())));
        QVERIFY(!pictures.last().isNull());
    }

    // The program starts in the group, so that all of its memory is charged
    // there.
    Program helmo;
    QVERIFY2(
        StartHelmo(helmo, QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("echo 0 > \"$1\" && exec \"$0\""),
                    QStringLiteral(HELMO_PROGRAM), QString::fromLocal8Bit(group->ProcsFile())}),
        qPrintable(lastError()));
    const QString usageFile =
        group->IsV2() ? QStringLiteral("memory.current") : QStringLiteral("memory.usage_in_bytes");
    const QString stat = QStringLiteral("memory.stat");
    for (int i = 0; i < 3; ++i) {
        const auto mib = [](qint64 bytes) { return double(bytes) / (1 << 20); };
        qInfo("scene %d: before the click, usage %.1f MiB, active file %.1f MiB, inactive file "
              "%.1f MiB",
              i + 1, mib(group->Value(usageFile)),
              mib(group->Value(stat, group->IsV2() ? "active_file" : "total_active_file")),
              mib(group->Value(stat, group->IsV2() ? "inactive_file" : "total_inactive_file")));
        QVERIFY(click(m_window, kScenes[i].at));
        std::optional<Outcome> outcome;
        const QDeadlineTimer deadline(60000);
        while (!outcome && helmo.isRunning() && !deadline.hasExpired()) {
            if (const std::optional<WindowId> box = helmo.findWindow("helmo")) {
                outcome = Outcome::Box;
                QVERIFY(pressKey(*box, "Return"));
                QVERIFY(helmo.waitForNoWindow("helmo"));
            } else if (waitForPicture(m_window, LampWindow::Picture.topLeft(), pictures[i],
                                      LampWindow::Picture.size(), 200)) {
                outcome = Outcome::Picture;
            }
        }
        QVERIFY2(helmo.isRunning(), qPrintable(QStringLiteral("scene %1 ended the program (%2)")
                                                   .arg(i + 1)
                                                   .arg(helmo.exitCode())));
        QVERIFY2(outcome, qPrintable(QStringLiteral("scene %1 gave neither").arg(i + 1)));
        qInfo("scene %d: %s", i + 1, qPrintable(OutcomeName(*outcome)));
        if (outcomes[i] != Outcome::PictureOrBox)
            QCOMPARE(OutcomeName(*outcome), OutcomeName(outcomes[i]));
    }
    QVERIFY(click(m_window, LampWindow::Ende));
    QVERIFY(helmo.waitForFinished());
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

QTEST_MAIN(TestOutOfMemory)
#include "tst_outofmemory.moc"
