#include "support/lampwindow.h"
#include "support/memorygroup.h"
#include "support/pictures.h"
#include "support/scanfile.h"
#include "xsession.h"

#include <QApplication>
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

} // namespace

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

QTEST_MAIN(TestOutOfMemory)
#include "tst_outofmemory.moc"
