#include "memory/memorypolicy.h"
#include "support/lampwindow.h"
#include "support/memorygroup.h"
#include "support/pictures.h"
#include "support/program.h"
#include "support/scanfile.h"
#include "support/swapfile.h"
#include "xsession.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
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

// Where the memory runs short.
enum class Shortage { AddressSpace, Machine, Group };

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

// What a click on a scene gave: its picture on the screen, or the error box,
// then answered with OK. Nothing when the program ended or neither came.
std::optional<Outcome> SceneOutcome(Program &helmo, WindowId window, const QImage &picture)
{
    const QDeadlineTimer deadline(60000);
    while (helmo.isRunning() && !deadline.hasExpired()) {
        if (const std::optional<WindowId> box = helmo.findWindow("helmo")) {
            if (!pressKey(*box, "Return") || !helmo.waitForNoWindow("helmo"))
                return std::nullopt;
            return Outcome::Box;
        }
        if (waitForPicture(window, LampWindow::Picture.topLeft(), picture,
                           LampWindow::Picture.size(), 200))
            return Outcome::Picture;
    }
    return std::nullopt;
}

// Whether the process has the file open (its descriptors in /proc).
bool HasOpen(qint64 pid, const QString &canonicalPath)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList names = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (QFile::symLinkTarget(fds.filePath(name)) == canonicalPath)
            return true;
    }
    return false;
}

// The lock of a memory group's loads, held exclusively as another program's
// load would hold it, until given up.
class GroupLockHold
{
public:
    explicit GroupLockHold(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0)
            GiveUp();
    }
    ~GroupLockHold() { GiveUp(); }
    GroupLockHold(const GroupLockHold &) = delete;
    GroupLockHold &operator=(const GroupLockHold &) = delete;
    bool Held() const { return m_fd >= 0; }
    void GiveUp()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Shortage)

class TestOutOfMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void memoryRunsShort_data();
    void memoryRunsShort();
    void hostileFileBox_data();
    void hostileFileBox();
    void scenesInGroup_data();
    void scenesInGroup();
    void twoProgramsInOneGroup_data();
    void twoProgramsInOneGroup();
    void lockHeldByAHungLoad();
    void sweepAtTheEdge_data();
    void sweepAtTheEdge();

private:
    void MakeScenePictures(const QList<QStringList> &encodings, QList<QImage> &pictures,
                           QSize size = QSize(6000, 4000));
    bool StartHelmo(Program &helmo, const QString &program = HelmoProgram(),
                    const QStringList &arguments = {});
    QProcessEnvironment Environment() const;
    void ClickForBox(Program &helmo, QPoint button, int timeout = 30000);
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
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("runtime"))));
}

// The programs' environment: a runtime folder of their own, which the turns
// of their loads do not depend on (memorypolicy.h).
QProcessEnvironment TestOutOfMemory::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       m_dir.filePath(QStringLiteral("runtime")));
    return environment;
}

// Three different pictures (by default of 24 MP) for the scenes, coded with cjpeg's
// options scene by scene, so that each scene's picture is told from the one
// shown before it; what the picture view shows of each.
void TestOutOfMemory::MakeScenePictures(const QList<QStringList> &encodings,
                                        QList<QImage> &pictures, QSize size)
{
    for (int i = 0; i < 3; ++i) {
        const QString path = m_dir.filePath(kScenes[i].file);
        QVERIFY(QFile::remove(path));
        const QString source = path + QStringLiteral(".ppm");
        QVERIFY(DetailedPicture(size.width(), size.height())
                    .mirrored(i & 1, i & 2)
                    .save(source, "PPM"));
        const ToolRun encoder =
            RunTool(QStringLiteral("cjpeg"), QStringList(encodings[i])
                                                 << QStringLiteral("-outfile") << path << source);
        QFile::remove(source);
        QVERIFY2(encoder.ok(), encoder.output.constData());
        pictures.append(DecodeFile(path).copy(QRect(QPoint(0, 0), LampWindow::Picture.size())));
        QVERIFY(!pictures.last().isNull());
    }
}

bool TestOutOfMemory::StartHelmo(Program &helmo, const QString &program,
                                 const QStringList &arguments)
{
    const std::optional<WindowId> window =
        helmo.startWithWindow(program, arguments, m_dir.path(), "Helmo", Environment());
    m_window = window.value_or(0);
    return window.has_value();
}

// A click on the button brings up the error box, which OK closes; the
// program goes on.
void TestOutOfMemory::ClickForBox(Program &helmo, QPoint button, int timeout)
{
    QVERIFY(click(m_window, button));
    const std::optional<WindowId> box = helmo.waitForWindow("helmo", timeout);
    QVERIFY2(box, qPrintable(lastError()));
    QVERIFY(pressKey(*box, "Return"));
    QVERIFY(helmo.waitForNoWindow("helmo"));
    QVERIFY(helmo.isRunning());
}

// A click on the button brings up the error box, where the process would
// otherwise be ended by the kernel; OK goes back to the window, and the next
// scene shows its picture without a box. (The box's words are the loader's,
// checked in tst_memory and tst_picture.)
void TestOutOfMemory::ExpectBoxAndGoOn(Program &helmo, QPoint button)
{
    ClickForBox(helmo, button);
    if (QTest::currentTestFailed())
        return;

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

void TestOutOfMemory::memoryRunsShort_data()
{
    QTest::addColumn<Shortage>("shortage");
    QTest::newRow("address space limited to 1 GiB, a picture of 65500 x 65500 pixels")
        << Shortage::AddressSpace;
    QTest::newRow("a file twice the machine's memory") << Shortage::Machine;
    QTest::newRow("a control group of 384 MiB, a file of 1 GiB") << Shortage::Group;
}

// Memory that is not there is not asked for: a picture or a file larger than
// what the process can have (under an address-space limit, on the machine, in
// a control group whose limit is far below the machine's free memory) gives
// the box, where reading or decoding it would get the program ended by the
// kernel, and the program goes on.
void TestOutOfMemory::memoryRunsShort()
{
    QFETCH(Shortage, shortage);
    const QString file = m_dir.filePath(shortage == Shortage::Machine ? "Bilder/See_blau.jpg"
                                                                      : "Bilder/See_rot.jpg");
    std::unique_ptr<MemoryGroup> group;
    switch (shortage) {
    case Shortage::AddressSpace:
#ifdef HELMO_SANITIZED
        QSKIP("the sanitizers reserve more address space than the limit");
#endif
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(HELMO_FIXTURES "/jpeg/frame_max.jpg", file));
        break;
    case Shortage::Machine: {
        const qint64 size = MemTotal() * 2 + 12345;
        QVERIFY(size > 12345);
        if (!MakeSparseFile(file, size))
            QSKIP("no sparse file of twice the memory can be made here");
        break;
    }
    case Shortage::Group:
        group = MakeGroup(qint64(384) << 20);
        if (!group)
            QSKIP("no memory control group can be made here");
        QVERIFY(MakeSparseFile(file, (qint64(1) << 30) + 7));
        break;
    }
    Program helmo;
    if (shortage == Shortage::AddressSpace) {
        QVERIFY2(StartHelmo(helmo, QStringLiteral("prlimit"),
                            {QStringLiteral("--as=%1").arg(qint64(1) << 30), HelmoProgram()}),
                 qPrintable(lastError()));
    } else {
        QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));
    }
    if (group)
        QVERIFY(group->Add(helmo.pid()));
    ExpectBoxAndGoOn(helmo, shortage == Shortage::Machine ? Ausschalten : Einschalten);
    helmo.kill();
}

void TestOutOfMemory::hostileFileBox_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("20 GB of zeros") << QStringLiteral("zeros");
    QTest::newRow("16384 x 16384, 40 scans hidden behind a reserved marker")
        << QStringLiteral("hidden");
    QTest::newRow("arithmetic-coded scans repeated") << QStringLiteral("arithmetic");
}

// The worst of the hostile files under a picture's name: the error box comes
// up, and the program goes on. (Each fails before it is read whole or
// decoded, which would cost the program 7 to 90 s; bench_decodingwork
// measures what they cost.)
void TestOutOfMemory::hostileFileBox()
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
        QList<Scan> scans = RepeatedRefinement(frame, 80);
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
    ClickForBox(helmo, Einschalten);
    helmo.kill();
}

void TestOutOfMemory::scenesInGroup_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QList<QStringList>>("encodings"); // cjpeg's options, scene by scene
    QTest::addColumn<QList<Outcome>>("outcomes");

    const QStringList sampled420{"-quality", "90"};
    const QStringList sampled444{"-quality", "90", "-sample", "1x1"};
    const QStringList progressive420{"-quality", "90", "-progressive"};
    const QStringList progressive444{"-quality", "90", "-sample", "1x1", "-progressive"};
    // The program alone in groups from 100 to 500 MiB, three 24 MP pictures
    // (92 MiB of pixels each): one fits from about 100 MiB on, the second
    // beside the first from about 195 MiB on, and from the third on each goes
    // into the memory of the one before. Near those edges either outcome is
    // sound; the kernel ending the program never is.
    const auto scenes = [&](int limit, Outcome first, Outcome second, Outcome third) {
        QTest::addRow("%d MiB, 24 MP 4:2:0, 4:2:0 and 4:4:4", limit)
            << qint64(limit) << QList<QStringList>{sampled420, sampled420, sampled444}
            << QList<Outcome>{first, second, third};
    };
    scenes(100, Outcome::PictureOrBox, Outcome::Box, Outcome::Box);
    scenes(120, Outcome::Picture, Outcome::Box, Outcome::Box);
    scenes(160, Outcome::Picture, Outcome::Box, Outcome::Box);
    scenes(200, Outcome::Picture, Outcome::PictureOrBox, Outcome::PictureOrBox);
    scenes(300, Outcome::Picture, Outcome::Picture, Outcome::Picture);
    scenes(500, Outcome::Picture, Outcome::Picture, Outcome::Picture);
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

    QList<QImage> pictures;
    MakeScenePictures(encodings, pictures);
    if (QTest::currentTestFailed())
        return;

    // The program starts in the group, so that all of its memory is charged
    // there.
    Program helmo;
    QVERIFY2(StartHelmo(helmo, QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("echo 0 > \"$1\" && exec \"$0\""),
                         HelmoProgram(), QString::fromLocal8Bit(group->ProcsFile())}),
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
        const std::optional<Outcome> outcome = SceneOutcome(helmo, m_window, pictures[i]);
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

void TestOutOfMemory::twoProgramsInOneGroup_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QList<QStringList>>("encodings"); // cjpeg's options, scene by scene
    QTest::addColumn<bool>("everyPicture");            // whether no scene may give the box

    const QStringList sampled420{"-quality", "90"};
    const QStringList sampled444{"-quality", "90", "-sample", "1x1"};
    const QStringList progressive420{"-quality", "90", "-progressive"};
    // One load fits beside the two pictures shown, two do not. A
    // progressive picture touches its pixels only after all its scans, but
    // its coefficients (69 MiB) at the first: a load that asks after that
    // finds no room for its own, with the turns or without them.
    QTest::newRow("400 MiB, three 24 MP 4:2:0 progressive")
        << qint64(400) << QList<QStringList>{progressive420, progressive420, progressive420}
        << false;
    // After the first scene each program shows a picture (about 195 MiB in
    // all); the room left takes one more picture, not two. The picture's
    // pixels are touched as they are decoded, so a load that asked while
    // the other one decodes would be let in, and the kernel would end one
    // of them. Taking turns, each load fits once the other has given back
    // the spare that the group cannot afford: every scene shows its picture.
    QTest::newRow("340 MiB, three 24 MP 4:2:0")
        << qint64(340) << QList<QStringList>{sampled420, sampled420, sampled420} << true;
    // The groups in which one of two programs used to be killed: the two
    // pictures of each fit, and from the third scene on each load goes into
    // its own program's spare, which the other does not count as room.
    QTest::newRow("400 MiB, 24 MP 4:2:0, 4:2:0 and 4:4:4")
        << qint64(400) << QList<QStringList>{sampled420, sampled420, sampled444} << false;
    QTest::newRow("500 MiB, three 24 MP 4:4:4")
        << qint64(500) << QList<QStringList>{sampled444, sampled444, sampled444} << false;
}

// Two programs in one memory control group, each scene clicked in both at
// the same moment, four rounds, the two loads in flight at once every time
// (held at their turns, then let go together): the two loads do not take the
// same room, so each click gives its scene's picture or the error box, the
// kernel ends neither program, and "Ende" ends both with status 0. A load
// that does not wait for the lock held by another is never seen in flight
// beside it, and the row fails.
void TestOutOfMemory::twoProgramsInOneGroup()
{
    QFETCH(qint64, limit);
    QFETCH(QList<QStringList>, encodings);
    QFETCH(bool, everyPicture);
#ifdef HELMO_SANITIZED
    QSKIP("the sanitizers' shadow memory does not fit in the group");
#endif
    const std::unique_ptr<MemoryGroup> group = MakeGroup(limit << 20);
    if (!group)
        QSKIP("no memory control group can be made here");
    QList<QImage> pictures;
    MakeScenePictures(encodings, pictures);
    if (QTest::currentTestFailed())
        return;

    // Each scene's picture also mirrored, so that a click can always ask for
    // a picture other than the one on the screen, told from it by its look.
    QList<QImage> mirrored;
    for (int i = 0; i < 3; ++i) {
        const QString path = m_dir.filePath(kScenes[i].file);
        const ToolRun flipped = RunTool(QStringLiteral("jpegtran"),
                                        {QStringLiteral("-flip"), QStringLiteral("horizontal"),
                                         QStringLiteral("-outfile"), path + ".mirrored", path});
        QVERIFY2(flipped.ok(), flipped.output.constData());
        mirrored.append(
            DecodeFile(path + ".mirrored").copy(QRect(QPoint(0, 0), LampWindow::Picture.size())));
        QVERIFY(!mirrored.last().isNull() && mirrored.last() != pictures[i]);
    }

    // Each program in a folder of its own, so that each can be given its own
    // version of a scene's picture.
    Program helmos[2];
    WindowId windows[2] = {};
    QString folders[2];
    for (int p = 0; p < 2; ++p) {
        folders[p] = m_dir.filePath(QStringLiteral("program%1").arg(p));
        QVERIFY(QDir().mkpath(folders[p] + QStringLiteral("/Bilder")));
        const std::optional<WindowId> window = helmos[p].startWithWindow(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("echo 0 > \"$1\" && exec \"$0\""), HelmoProgram(),
             QString::fromLocal8Bit(group->ProcsFile())},
            folders[p], "Helmo", Environment());
        QVERIFY2(window, qPrintable(lastError()));
        windows[p] = *window;
    }
    // The second window beside the first, so that each can be clicked and
    // seen.
    const ToolRun moved = RunTool(QStringLiteral("xdotool"),
                                  {QStringLiteral("windowmove"), QString::number(windows[1]),
                                   QStringLiteral("300"), QStringLiteral("104")});
    QVERIFY2(moved.ok(), moved.output.constData());
    QDeadlineTimer placed(DefaultTimeout);
    while (windowGeometry(windows[1]).value_or(QRect()).left() != 300 && !placed.hasExpired())
        QTest::qWait(20);
    QCOMPARE(windowGeometry(windows[1]).value_or(QRect()).left(), 300);

    // What each window shows: the scene and whether mirrored; -1 at first.
    int shownScene[2] = {-1, -1};
    bool shownMirrored[2] = {};
    int boxes = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) {
            bool mirror[2];
            for (int p = 0; p < 2; ++p) {
                mirror[p] = shownScene[p] == i && !shownMirrored[p];
                const QString file = folders[p] + QLatin1Char('/') + kScenes[i].file;
                QFile::remove(file);
                QVERIFY(QFile::copy(
                    m_dir.filePath(kScenes[i].file) + (mirror[p] ? ".mirrored" : ""), file));
            }
            // The two loads made to overlap: while the test holds the
            // group's lock, as another program's load would, both loads get
            // as far as their turn with their files open, and each program
            // is stopped there. Then the lock is given up and both go on
            // together, so that each load asks for its memory while the
            // other one's is not yet touched.
            GroupLockHold hold(group->Path());
            QVERIFY(hold.Held());
            bool stopped[2] = {};
            const auto goOn = [&] {
                hold.GiveUp();
                for (int p = 0; p < 2; ++p) {
                    if (stopped[p])
                        ::kill(pid_t(helmos[p].pid()), SIGCONT);
                    stopped[p] = false;
                }
            };
            const auto goOnAfterFailure = qScopeGuard(goOn);
            // Both clicks from one xdotool, microseconds apart.
            QStringList clicks;
            for (int p = 0; p < 2; ++p) {
                clicks << QStringLiteral("mousemove") << QStringLiteral("--window")
                       << QString::number(windows[p]) << QString::number(kScenes[i].at.x())
                       << QString::number(kScenes[i].at.y()) << QStringLiteral("click")
                       << QStringLiteral("1");
            }
            const ToolRun clicked = RunTool(QStringLiteral("xdotool"), clicks);
            QVERIFY2(clicked.ok(), clicked.output.constData());
            // Well within the time for which a load waits for its turn.
            const QDeadlineTimer inFlight(kTurnWait / 2);
            QString files[2];
            for (int p = 0; p < 2; ++p)
                files[p] =
                    QFileInfo(folders[p] + QLatin1Char('/') + kScenes[i].file).canonicalFilePath();
            while (!(stopped[0] && stopped[1]) && !inFlight.hasExpired()) {
                for (int p = 0; p < 2; ++p) {
                    if (!stopped[p] && HasOpen(helmos[p].pid(), files[p]))
                        stopped[p] = ::kill(pid_t(helmos[p].pid()), SIGSTOP) == 0;
                }
                sched_yield();
            }
            QVERIFY2(stopped[0] && stopped[1],
                     qPrintable(QStringLiteral("round %1, scene %2: the two loads were never in "
                                               "flight at once (program 1 %3, program 2 %4)")
                                    .arg(round + 1)
                                    .arg(i + 1)
                                    .arg(stopped[0] ? "held" : "not held")
                                    .arg(stopped[1] ? "held" : "not held")));
            // Still there: neither load had got past its turn.
            for (int p = 0; p < 2; ++p)
                QVERIFY(HasOpen(helmos[p].pid(), files[p]));
            goOn();
            for (int p = 0; p < 2; ++p) {
                const std::optional<Outcome> outcome =
                    SceneOutcome(helmos[p], windows[p], mirror[p] ? mirrored[i] : pictures[i]);
                QVERIFY2(helmos[p].isRunning(),
                         qPrintable(QStringLiteral("round %1, scene %2 ended program %3 (%4)")
                                        .arg(round + 1)
                                        .arg(i + 1)
                                        .arg(p + 1)
                                        .arg(helmos[p].exitCode())));
                QVERIFY2(outcome, qPrintable(QStringLiteral("round %1, scene %2: program %3 "
                                                            "gave neither")
                                                 .arg(round + 1)
                                                 .arg(i + 1)
                                                 .arg(p + 1)));
                if (*outcome == Outcome::Box) {
                    ++boxes;
                } else {
                    shownScene[p] = i;
                    shownMirrored[p] = mirror[p];
                }
            }
        }
    }
    const QString peakFile =
        group->IsV2() ? QStringLiteral("memory.peak") : QStringLiteral("memory.max_usage_in_bytes");
    qInfo("%d of 24 scenes gave the box; the group's peak %.1f MiB", boxes,
          double(group->Value(peakFile)) / (1 << 20));
    if (everyPicture)
        QCOMPARE(boxes, 0);
    for (int p = 0; p < 2; ++p) {
        QVERIFY(helmos[p].isRunning());
        // xdotool may fail after its click, on a window that has gone with
        // its program: the end tells.
        click(windows[p], LampWindow::Ende);
        QVERIFY(helmos[p].waitForFinished());
        QCOMPARE(helmos[p].exitStatus(), QProcess::NormalExit);
        QCOMPARE(helmos[p].exitCode(), 0);
    }
}

// A load of another program of the group that hangs with its turn holds up
// a large load for a while only: the click gives the error box, the program
// goes on, and once the turn is free the picture loads.
void TestOutOfMemory::lockHeldByAHungLoad()
{
#ifdef HELMO_SANITIZED
    QSKIP("the sanitizers' shadow memory does not fit in the group");
#endif
    const std::unique_ptr<MemoryGroup> group = MakeGroup(qint64(300) << 20);
    if (!group)
        QSKIP("no memory control group can be made here");
    QList<QImage> pictures;
    const QStringList sampled420{"-quality", "90"};
    MakeScenePictures({sampled420, sampled420, sampled420}, pictures);
    if (QTest::currentTestFailed())
        return;
    QProcess holder;
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 9<\"$0\" && flock -x 9 && echo locked && exec sleep 600"),
                  group->Path()});
    QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
    const auto release = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    QVERIFY(holder.waitForReadyRead(DefaultTimeout));
    QCOMPARE(holder.readAll(), QByteArray("locked\n"));

    Program helmo;
    QVERIFY2(StartHelmo(helmo, QStringLiteral("sh"),
                        {QStringLiteral("-c"), QStringLiteral("echo 0 > \"$1\" && exec \"$0\""),
                         HelmoProgram(), QString::fromLocal8Bit(group->ProcsFile())}),
             qPrintable(lastError()));
    ClickForBox(helmo, Einschalten, 60000);
    if (QTest::currentTestFailed())
        return;

    holder.kill();
    QVERIFY(holder.waitForFinished());
    QVERIFY(click(m_window, Ausschalten));
    QCOMPARE(SceneOutcome(helmo, m_window, pictures[1]), std::optional<Outcome>(Outcome::Picture));
    QVERIFY(click(m_window, LampWindow::Ende));
    QVERIFY(helmo.waitForFinished());
    QCOMPARE(helmo.exitCode(), 0);
}

void TestOutOfMemory::sweepAtTheEdge_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("encoding"); // cjpeg's options, for every scene

    const QStringList baseline{"-quality", "90"};
    const QStringList progressive{"-quality", "90", "-progressive"};
    QTest::newRow("24 MP baseline") << QSize(6000, 4000) << baseline;
    QTest::newRow("24 MP progressive") << QSize(6000, 4000) << progressive;
    QTest::newRow("50 MP baseline") << QSize(8640, 5760) << baseline;
    QTest::newRow("50 MP progressive") << QSize(8640, 5760) << progressive;
}

// The real program alone in memory groups, from below the first limit at
// which a picture fits up to 16 MiB above that limit in steps of 2 MiB, the
// three scenes clicked one after the other, with a swap file on: each scene
// gives its picture or the box, the kernel ends the program at none of them
// (exit status, the group's OOM kill counter), none of its memory goes to
// swap, and "Ende" ends it with status 0.
void TestOutOfMemory::sweepAtTheEdge()
{
    QFETCH(QSize, size);
    QFETCH(QStringList, encoding);
#ifdef HELMO_SANITIZED
    QSKIP("the sanitizers' shadow memory does not fit in the group");
#endif
    if (!MakeGroup(qint64(64) << 20))
        QSKIP("no memory control group can be made here");
    QList<QImage> pictures;
    MakeScenePictures({encoding, encoding, encoding}, pictures, size);
    if (QTest::currentTestFailed())
        return;

    std::optional<QTemporaryDir> swapDir;
    std::optional<SwapFile> swap; // off before its folder goes
    if (::geteuid() == 0) {
        RemoveLeftSwapFiles(QDir::currentPath() + QStringLiteral("/swap-"));
        swapDir.emplace(QDir::currentPath() + QStringLiteral("/swap-XXXXXX"));
        QVERIFY(swapDir->isValid());
        swap.emplace(swapDir->filePath(QStringLiteral("swapfile")), qint64(512) << 20);
        QVERIFY2(swap->Error().isEmpty(), qPrintable(swap->Error()));
    }

    // From below the pixels, and for a progressive picture the decoder's
    // store of its coefficients beside them (3 bytes a pixel at 4:2:0).
    const qint64 pixels = qint64(size.width()) * size.height();
    const int start = int((pixels * (encoding.contains("-progressive") ? 7 : 4)) >> 20);
    int firstFit = 0;
    QStringList table;
    for (int limit = start; firstFit == 0 || limit <= firstFit + 16; limit += 2) {
        QVERIFY2(limit < start + 120, "no picture fits in any of the groups");
        const std::unique_ptr<MemoryGroup> group = MakeGroup(qint64(limit) << 20);
        QVERIFY(group);
        Program helmo;
        QVERIFY2(StartHelmo(helmo, QStringLiteral("sh"),
                            {QStringLiteral("-c"), QStringLiteral("echo 0 > \"$1\" && exec \"$0\""),
                             HelmoProgram(), QString::fromLocal8Bit(group->ProcsFile())}),
                 qPrintable(lastError()));
        QStringList row;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(click(m_window, kScenes[i].at));
            const std::optional<Outcome> outcome = SceneOutcome(helmo, m_window, pictures[i]);
            const qint64 kills = group->Value(group->IsV2() ? QStringLiteral("memory.events")
                                                            : QStringLiteral("memory.oom_control"),
                                              "oom_kill");
            QVERIFY2(helmo.isRunning() && kills <= 0,
                     qPrintable(QStringLiteral("%1 MiB, scene %2: the program ended (status %3, "
                                               "%4 OOM kills in the group)")
                                    .arg(limit)
                                    .arg(i + 1)
                                    .arg(helmo.exitCode())
                                    .arg(kills)));
            QVERIFY2(
                outcome,
                qPrintable(QStringLiteral("%1 MiB, scene %2 gave neither").arg(limit).arg(i + 1)));
            const qint64 swapped = SwappedBytes(QString::number(helmo.pid()));
            QVERIFY2(swapped <= 0, qPrintable(QStringLiteral("%1 MiB, scene %2: %3 bytes in swap")
                                                  .arg(limit)
                                                  .arg(i + 1)
                                                  .arg(swapped)));
            row << OutcomeName(*outcome);
            if (*outcome == Outcome::Picture && firstFit == 0) {
                // The sweep starts below the edge.
                QVERIFY2(limit > start, "the first group already holds a picture");
                firstFit = limit;
            }
        }
        table << QStringLiteral("%1 MiB: %2").arg(limit).arg(row.join(QStringLiteral(", ")));
        qInfo("%s", qPrintable(table.last()));
        QVERIFY(click(m_window, LampWindow::Ende));
        QVERIFY(helmo.waitForFinished());
        QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helmo.exitCode(), 0);
    }
}

QTEST_MAIN(TestOutOfMemory)
#include "tst_outofmemory.moc"
