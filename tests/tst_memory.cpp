#include "memory/memorylimit.h"
#include "memory/memorypolicy.h"
#include "memory/picturememory.h"
#include "support/memorygroup.h"
#include "support/pictures.h"
#include "support/tool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The files of a system tree, by path below its root.
using Files = QMap<QString, QByteArray>;

constexpr qint64 MiB = qint64(1) << 20;

QByteArray Meminfo(qint64 availableKib)
{
    return "MemTotal:       24576000 kB\nMemFree:        20000000 kB\nMemAvailable:   " +
           QByteArray::number(availableKib) + " kB\nBuffers:          100000 kB\n";
}

QByteArray Limits(const QByteArray &addressSpace, const QByteArray &data)
{
    return "Limit                     Soft Limit           Hard Limit           Units     \n"
           "Max cpu time              unlimited            unlimited            seconds   \n"
           "Max data size             " +
           data.leftJustified(21) +
           "unlimited            bytes     \n"
           "Max stack size            8388608              unlimited            bytes     \n"
           "Max address space         " +
           addressSpace.leftJustified(21) + "unlimited            bytes     \n";
}

QByteArray Status(qint64 sizeKib, qint64 dataKib)
{
    return "Name:\thelmo\nVmPeak:\t  900000 kB\nVmSize:\t  " + QByteArray::number(sizeKib) +
           " kB\nVmLck:\t       0 kB\nVmData:\t  " + QByteArray::number(dataKib) + " kB\n";
}

// A mountinfo line of a control group hierarchy.
QByteArray Mount(const QByteArray &root, const QByteArray &mountPoint, const QByteArray &type,
                 const QByteArray &options)
{
    return "35 31 0:32 " + root + ' ' + mountPoint + " rw,relatime shared:9 - " + type +
           " cgroup rw," + options + '\n';
}

// Where the loader runs: with nothing but the machine's memory, under a data
// limit, or in a control group with a limit.
enum class Bound { Machine, DataLimit, Group };

const QByteArray kProcMounts = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n";
const QByteArray kHybridCgroup = "4:memory:/app\n1:name=systemd:/\n0::/user.slice\n";

} // namespace

class TestMemory : public QObject
{
    Q_OBJECT

private slots:
    void room_data();
    void room();
    void runningSystem();
    void loaderRefuses_data();
    void loaderRefuses();
    void pageCacheReclaimed_data();
    void pageCacheReclaimed();
    void spareReused_data();
    void spareReused();
    void spareKeepsTheLarger();
    void reusedSpareDecodesWhole();
    void spareCountedOnce();
};

void TestMemory::room_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<qint64>("expected");

    const QByteArray v2Mount = Mount("/", "/sys/fs/cgroup", "cgroup2", "nsdelegate");
    const QByteArray v1Mount = Mount("/", "/sys/fs/cgroup/memory", "cgroup", "memory");

    QTest::newRow("nothing known") << Files{} << kNoMemoryLimit;
    QTest::newRow("available memory") << Files{{"proc/meminfo", Meminfo(1000)}} << qint64(1024000);
    QTest::newRow("meminfo without MemAvailable")
        << Files{{"proc/meminfo", "MemTotal:       24576000 kB\n"}} << kNoMemoryLimit;
    QTest::newRow("v2 group below its limit")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "0::/app.slice/helmo.scope\n"},
                 {"proc/self/mountinfo", kProcMounts + v2Mount},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.max", "524288000\n"},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.current", "104857600\n"}}
        << 400 * MiB;
    // The page cache charged to a group counts in its usage; the kernel
    // takes back its clean pages, active or not, before it fails a charge.
    QTest::newRow("v2 page cache, active and inactive file pages reclaimed")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "0::/box\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/box/memory.max", "314572800\n"},
                 {"sys/fs/cgroup/box/memory.current", "272629760\n"},
                 {"sys/fs/cgroup/box/memory.stat",
                  "anon 10485760\nfile 262144000\nkernel 1048576\nactive_anon 0\n"
                  "inactive_anon 10485760\nactive_file 52428800\ninactive_file 209715200\n"}}
        << 290 * MiB;
    // Dirty pages and those under writeback are not taken back at once.
    QTest::newRow("v2 dirty page cache not counted as reclaimable")
        << Files{{"proc/self/cgroup", "0::/box\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/box/memory.max", "314572800\n"},
                 {"sys/fs/cgroup/box/memory.current", "272629760\n"},
                 {"sys/fs/cgroup/box/memory.stat",
                  "anon 10485760\nfile 262144000\nactive_file 52428800\n"
                  "inactive_file 209715200\nfile_dirty 31457280\nfile_writeback 10485760\n"}}
        << 250 * MiB;
    QTest::newRow("v2 inactive file pages in a group above")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "0::/a/b\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/a/b/memory.max", "max\n"},
                 {"sys/fs/cgroup/a/b/memory.current", "10485760\n"},
                 {"sys/fs/cgroup/a/memory.max", "209715200\n"},
                 {"sys/fs/cgroup/a/memory.current", "199229440\n"},
                 {"sys/fs/cgroup/a/memory.stat", "anon 10485760\ninactive_file 157286400\n"}}
        << 160 * MiB;
    QTest::newRow("v2 memory.stat claiming more than the usage")
        << Files{{"proc/self/cgroup", "0::/box\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/box/memory.max", "104857600\n"},
                 {"sys/fs/cgroup/box/memory.current", "1048576\n"},
                 {"sys/fs/cgroup/box/memory.stat", "inactive_file 2097152\n"}}
        << 100 * MiB;
    QTest::newRow("v2 memory.stat without inactive_file")
        << Files{{"proc/self/cgroup", "0::/box\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/box/memory.max", "104857600\n"},
                 {"sys/fs/cgroup/box/memory.current", "52428800\n"},
                 {"sys/fs/cgroup/box/memory.stat",
                  "anon 52428800\ninactive_file_x 52428800\nfile_inactive 1\n"}}
        << 50 * MiB;
    QTest::newRow("v1 page cache: the total_ file pages, not the group's own")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", kHybridCgroup},
                 {"proc/self/mountinfo", v1Mount},
                 {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "314572800\n"},
                 {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "272629760\n"},
                 {"sys/fs/cgroup/memory/app/memory.stat",
                  "cache 262144000\nrss 0\ninactive_file 1048576\nactive_file 0\n"
                  "hierarchical_memory_limit 314572800\ntotal_cache 262144000\n"
                  "total_rss 0\ntotal_inactive_file 241172480\ntotal_active_file 20971520\n"}}
        << 290 * MiB;
    QTest::newRow("v1 dirty and writeback pages not counted as reclaimable")
        << Files{{"proc/self/cgroup", kHybridCgroup},
                 {"proc/self/mountinfo", v1Mount},
                 {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "314572800\n"},
                 {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "272629760\n"},
                 {"sys/fs/cgroup/memory/app/memory.stat",
                  "dirty 1048576\nwriteback 0\ntotal_inactive_file 241172480\n"
                  "total_active_file 20971520\ntotal_dirty 52428800\ntotal_writeback 20971520\n"}}
        << 220 * MiB;
    QTest::newRow("v1 groups above with their own page cache")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "4:memory:/a/b\n"},
                 {"proc/self/mountinfo", v1Mount},
                 {"sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "209715200\n"},
                 {"sys/fs/cgroup/memory/a/b/memory.usage_in_bytes", "104857600\n"},
                 {"sys/fs/cgroup/memory/a/b/memory.stat", "total_inactive_file 52428800\n"},
                 {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "157286400\n"},
                 {"sys/fs/cgroup/memory/a/memory.usage_in_bytes", "146800640\n"},
                 {"sys/fs/cgroup/memory/a/memory.stat", "total_inactive_file 83886080\n"}}
        << 90 * MiB;
    QTest::newRow("v2 limit of a group above")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "0::/app.slice/helmo.scope\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.max", "max\n"},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.current", "10485760\n"},
                 {"sys/fs/cgroup/app.slice/memory.max", "314572800\n"},
                 {"sys/fs/cgroup/app.slice/memory.current", "209715200\n"}}
        << 100 * MiB;
    QTest::newRow("v2 group over its limit")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "0::/box\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/box/memory.max", "104857600\n"},
                 {"sys/fs/cgroup/box/memory.current", "104861696\n"}}
        << qint64(0);
    QTest::newRow("v2 without limits: the machine decides")
        << Files{{"proc/meminfo", Meminfo(2048)},
                 {"proc/self/cgroup", "0::/user.slice\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
                 {"sys/fs/cgroup/user.slice/memory.current", "10485760\n"}}
        << qint64(2048) * 1024;
    QTest::newRow("v2 in a namespace, mounted from its own group")
        << Files{{"proc/self/cgroup", "0::/\n"},
                 {"proc/self/mountinfo", Mount("/", "/sys/fs/cgroup", "cgroup2", "")},
                 {"sys/fs/cgroup/memory.max", "268435456\n"},
                 {"sys/fs/cgroup/memory.current", "67108864\n"}}
        << 192 * MiB;
    QTest::newRow("v2 mount of a subtree")
        << Files{{"proc/self/cgroup", "0::/machine/box/app\n"},
                 {"proc/self/mountinfo", Mount("/machine/box", "/run/cg", "cgroup2", "")},
                 {"run/cg/app/memory.max", "209715200\n"},
                 {"run/cg/app/memory.current", "104857600\n"},
                 {"run/cg/memory.max", "1073741824\n"},
                 {"run/cg/memory.current", "1048576000\n"}}
        << 24 * MiB;
    QTest::newRow("v2 mount point with a space")
        << Files{{"proc/self/cgroup", "0::/a\n"},
                 {"proc/self/mountinfo", Mount("/", "/cg\\040root", "cgroup2", "")},
                 {"cg root/a/memory.max", "104857600\n"},
                 {"cg root/a/memory.current", "0\n"}}
        << 100 * MiB;
    QTest::newRow("v1 memory controller")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", kHybridCgroup},
                 {"proc/self/mountinfo", kProcMounts + v2Mount + v1Mount},
                 {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "157286400\n"},
                 {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "52428800\n"},
                 {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
                 {"sys/fs/cgroup/memory/memory.usage_in_bytes", "5368709120\n"}}
        << 100 * MiB;
    QTest::newRow("v1 without a limit: the machine decides")
        << Files{{"proc/meminfo", Meminfo(4096)},
                 {"proc/self/cgroup", kHybridCgroup},
                 {"proc/self/mountinfo", v1Mount},
                 {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "9223372036854771712\n"},
                 {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "52428800\n"}}
        << qint64(4096) * 1024;
    QTest::newRow("v1 controller mounted with others")
        << Files{{"proc/self/cgroup", "5:cpu,memory:/job\n"},
                 {"proc/self/mountinfo", Mount("/", "/cg", "cgroup", "cpu,memory")},
                 {"cg/job/memory.limit_in_bytes", "104857600\n"},
                 {"cg/job/memory.usage_in_bytes", "73400320\n"}}
        << 30 * MiB;
    QTest::newRow("v2 and v1 limits: the lesser room")
        << Files{{"proc/self/cgroup", "4:memory:/app\n0::/app\n"},
                 {"proc/self/mountinfo", v2Mount + v1Mount},
                 {"sys/fs/cgroup/app/memory.max", "104857600\n"},
                 {"sys/fs/cgroup/app/memory.current", "0\n"},
                 {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "62914560\n"},
                 {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "0\n"}}
        << 60 * MiB;
    QTest::newRow("group of another mount's tree is not read")
        << Files{{"proc/self/cgroup", "0::/elsewhere\n"},
                 {"proc/self/mountinfo", Mount("/box", "/sys/fs/cgroup", "cgroup2", "")},
                 {"sys/fs/cgroup/memory.max", "1048576\n"},
                 {"sys/fs/cgroup/memory.current", "0\n"}}
        << kNoMemoryLimit;
    QTest::newRow("address-space limit")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/limits", Limits("1073741824", "unlimited")},
                 {"proc/self/status", Status(307200, 102400)}}
        << 724 * MiB;
    QTest::newRow("data limit") << Files{{"proc/meminfo", Meminfo(8 << 20)},
                                         {"proc/self/limits", Limits("unlimited", "536870912")},
                                         {"proc/self/status", Status(307200, 102400)}}
                                << 412 * MiB;
    QTest::newRow("address space used beyond the limit")
        << Files{{"proc/self/limits", Limits("104857600", "unlimited")},
                 {"proc/self/status", Status(204800, 102400)}}
        << qint64(0);
    QTest::newRow("limits without usage")
        << Files{{"proc/self/limits", Limits("unlimited", "536870912")}} << 512 * MiB;
    QTest::newRow("machine below every other limit")
        << Files{{"proc/meminfo", Meminfo(10240)},
                 {"proc/self/cgroup", "0::/a\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/a/memory.max", "104857600\n"},
                 {"sys/fs/cgroup/a/memory.current", "0\n"},
                 {"proc/self/limits", Limits("1073741824", "1073741824")},
                 {"proc/self/status", Status(1024, 1024)}}
        << 10 * MiB;
    QTest::newRow("garbage in every file")
        << Files{{"proc/meminfo", "MemAvailable: lots\n"},
                 {"proc/self/cgroup", "::::\n"},
                 {"proc/self/mountinfo", "- - -\n"},
                 {"proc/self/limits", "Max address space whatever\n"},
                 {"proc/self/status", "VmSize: -5 kB\n"}}
        << kNoMemoryLimit;
}

void TestMemory::room()
{
    QFETCH(Files, files);
    QFETCH(qint64, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = root.filePath(file.key());
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file.value()), file.value().size());
    }
    QCOMPARE(MemoryRoom(root.path()).value_or(kNoMemoryLimit), expected);
}

// The running system always knows its available memory, and no process has
// more room than that.
void TestMemory::runningSystem()
{
    const qint64 total = MemTotal();
    QVERIFY(total > 0);
    const qint64 room = MemoryRoom().value_or(0);
    QVERIFY(room > 0);
    QVERIFY(room <= total);
}

void TestMemory::loaderRefuses_data()
{
    QTest::addColumn<Bound>("bound");
    QTest::addColumn<qint64>("fileSize"); // of a file of zeros; 0 for the picture below
    QTest::addColumn<QString>("message");

    const QString read = QStringLiteral("Not enough memory to read a file of %1 bytes");
    const qint64 twiceTheMachine = MemTotal() * 2 + 1;
    QTest::newRow("file twice the machine's memory")
        << Bound::Machine << twiceTheMachine << read.arg(twiceTheMachine);
    const qint64 overData = (qint64(640) << 20) + 3;
    QTest::newRow("file over the data limit") << Bound::DataLimit << overData << read.arg(overData);
    const qint64 overGroup = (qint64(1) << 30) + 7;
    QTest::newRow("file over the group's limit")
        << Bound::Group << overGroup << read.arg(overGroup);
    // The pixels of 8000 x 8000 (250 MiB) fit in the group, but not with the
    // decoder's store of the progressive picture's coefficients beside them.
    QTest::newRow("progressive picture over the group's limit")
        << Bound::Group << qint64(0)
        << QStringLiteral("Not enough memory for a picture of 8000 x 8000 pixels");
}

// A file or a picture that the process has no memory for is refused before
// its memory is touched: with overcommitted memory the kernel would end the
// process on the way instead. The loader runs in a child process (loadprobe).
void TestMemory::loaderRefuses()
{
    QFETCH(Bound, bound);
    QFETCH(qint64, fileSize);
    QFETCH(QString, message);

#ifdef HELMO_SANITIZED
    if (bound == Bound::DataLimit)
        QSKIP("the sanitizers reserve more memory than the data limit");
#endif
    std::unique_ptr<MemoryGroup> group;
    if (bound == Bound::Group) {
        group = MakeGroup(qint64(384) << 20);
        if (!group)
            QSKIP("no memory control group can be made here");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("See_rot.jpg"));
    if (fileSize > 0) {
        // The start of a JPEG image, then zeros: a JPEG file is read whole
        // before it is decoded (a file that does not start so fails at once).
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("\xFF\xD8\xFF\xE0", 4) != 4 ||
            !file.resize(fileSize))
            QSKIP("no sparse file of this size can be made here");
    } else {
        // A small progressive picture whose frame claims 8000 x 8000 pixels;
        // the decoder fills in what its data lack.
        QFile fixture(QStringLiteral(HELMO_FIXTURES "/jpeg/progressive.jpg"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QByteArray bytes = fixture.readAll();
        const qsizetype frame = bytes.indexOf("\xFF\xC2");
        QVERIFY(frame > 0);
        for (const qsizetype at : {frame + 5, frame + 7}) {
            bytes[at] = char(8000 >> 8);
            bytes[at + 1] = char(8000 & 0xFF);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QProcess probe;
    const QByteArray procs = group ? group->ProcsFile() : QByteArray();
    probe.setChildProcessModifier([bound, procs] {
        if (bound == Bound::DataLimit) {
            const rlimit limit{rlim_t(512) << 20, rlim_t(512) << 20};
            ::setrlimit(RLIMIT_DATA, &limit);
        } else if (bound == Bound::Group) {
            const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, "0", 1) != 1)
                ::_exit(3);
            ::close(fd);
        }
    });
    probe.start(QStringLiteral(LOADPROBE), {path});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(),
             QStringLiteral("error EOutOfMemory: ") + message);
}

void TestMemory::pageCacheReclaimed_data()
{
    QTest::addColumn<int>("reads");
    QTest::newRow("inactive page cache, read once") << 1;
    QTest::newRow("active page cache, read twice") << 2;
}

// In a group limited to 300 MiB, clean page cache of 250 MiB read by the
// group does not keep a 24-megapixel picture (96 MiB of pixels) out: the
// kernel takes the cache back as the picture needs the room, whether it is
// on the inactive list or, read again, on the active one.
void TestMemory::pageCacheReclaimed()
{
    QFETCH(int, reads);
#ifdef HELMO_SANITIZED
    QSKIP("the sanitizers' shadow memory does not fit in the group");
#endif
    TOOL_BENCH(bench, "cjpeg");
    constexpr qint64 limit = 300 * MiB;
    const std::unique_ptr<MemoryGroup> group = MakeGroup(limit);
    if (!group)
        QSKIP("no memory control group can be made here");

    const QString picture = bench.FilePath(QStringLiteral("See_rot.jpg"));
    const ToolRun encoder = EncodeDetailedPicture(
        picture, {6000, 4000}, {QStringLiteral("-quality"), QStringLiteral("90")});
    QVERIFY2(encoder.ok(), encoder.output.constData());

    // A file of 250 MiB, written and then dropped from the cache, so that its
    // pages come into the cache again, charged to the group, when a process
    // of the group reads it.
    const QString cachePath = bench.FilePath(QStringLiteral("cache.bin"));
    {
        QFile cache(cachePath);
        QVERIFY(cache.open(QIODevice::WriteOnly));
        const QByteArray chunk(int(MiB), '\x5A');
        for (int i = 0; i < 250; ++i)
            QCOMPARE(cache.write(chunk), chunk.size());
        QVERIFY(cache.flush());
        QCOMPARE(::fsync(cache.handle()), 0);
        QCOMPARE(::posix_fadvise(cache.handle(), 0, 0, POSIX_FADV_DONTNEED), 0);
    }
    const QByteArray procs = group->ProcsFile();
    const auto joinGroup = [procs] {
        const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::write(fd, "0", 1) != 1)
            ::_exit(3);
        ::close(fd);
    };
    for (int i = 0; i < reads; ++i) {
        QProcess reader;
        reader.setChildProcessModifier(joinGroup);
        reader.setStandardOutputFile(QProcess::nullDevice());
        reader.start(QStringLiteral("cat"), {cachePath});
        QVERIFY(reader.waitForFinished(120000));
        QCOMPARE(reader.exitCode(), 0);
    }

    // The cache is there, and without it counted as reclaimable the picture
    // would not fit.
    const bool v2 = group->IsV2();
    const QString stat = QStringLiteral("memory.stat");
    const qint64 cache =
        group->Value(stat, reads == 1 ? (v2 ? "inactive_file" : "total_inactive_file")
                                      : (v2 ? "active_file" : "total_active_file"));
    const qint64 usage = group->Value(v2 ? QStringLiteral("memory.current")
                                         : QStringLiteral("memory.usage_in_bytes"));
    if (cache < 200 * MiB)
        QSKIP("the page cache was not charged to the group on that list");
    qInfo("usage %.1f MiB, of it %.1f MiB page cache on that list, limit %.1f MiB",
          double(usage) / MiB, double(cache) / MiB, double(limit) / MiB);
    QVERIFY2(limit - usage < 96 * MiB, qPrintable(QStringLiteral("usage %1").arg(usage)));

    QProcess probe;
    probe.setChildProcessModifier(joinGroup);
    probe.start(QStringLiteral(LOADPROBE), {picture});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(),
             QStringLiteral("ok 6000x4000"));
}

void TestMemory::spareReused_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("small pictures") << QSize(240, 270);
    QTest::newRow("large pictures") << QSize(6000, 4000);
}

// The memory of a released picture is the next picture's.
void TestMemory::spareReused()
{
    QFETCH(QSize, size);
    const auto bytes = [](const QSize &s) { return std::size_t(s.width()) * s.height() * 4; };

    QImage first = PictureMemory::MapPicture(size.width(), size.height());
    QVERIFY(!first.isNull());
    QCOMPARE(first.size(), size);
    const uchar *const firstPixels = first.constBits();
    QImage second = PictureMemory::MapPicture(size.width(), size.height());
    QVERIFY(!second.isNull());
    QVERIFY(second.constBits() != firstPixels);
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));

    first = QImage();
    QVERIFY(PictureMemory::SpareBytes() >= bytes(size));
    // A smaller picture fits in the spare.
    const QSize smaller = size * 2 / 3;
    QImage third = PictureMemory::MapPicture(smaller.width(), smaller.height());
    QCOMPARE(third.constBits(), firstPixels);
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));

    // A spare too small for the next picture is given back, not kept beside
    // it.
    second = QImage();
    QVERIFY(PictureMemory::SpareBytes() > 0);
    const QSize larger = size * 4 / 3;
    QImage largest = PictureMemory::MapPicture(larger.width(), larger.height());
    QVERIFY(!largest.isNull());
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));
    third = QImage();
    largest = QImage();
    QVERIFY(PictureMemory::SpareBytes() >= bytes(larger));
}

// Of two released pictures only the larger one's memory stays.
void TestMemory::spareKeepsTheLarger()
{
    QImage large = PictureMemory::MapPicture(5000, 5000);
    QImage small = PictureMemory::MapPicture(2000, 2000);
    QVERIFY(!large.isNull() && !small.isNull());
    const uchar *const largePixels = large.constBits();

    small = QImage();
    const std::size_t smallSpare = PictureMemory::SpareBytes();
    QVERIFY(smallSpare >= std::size_t(2000 * 2000 * 4));
    large = QImage();
    QVERIFY(PictureMemory::SpareBytes() > smallSpare);
    QCOMPARE(PictureMemory::MapPicture(2000, 2000).constBits(), largePixels);

    // Released again, the same memory is the spare once more; a smaller
    // picture released after it does not replace it.
    QImage again = PictureMemory::MapPicture(5000, 5000);
    QCOMPARE(again.constBits(), largePixels);
    QImage other = PictureMemory::MapPicture(1000, 3000);
    again = QImage();
    other = QImage();
    QCOMPARE(PictureMemory::MapPicture(5000, 5000).constBits(), largePixels);
}

// A picture decoded into reused memory has none of what was there before.
void TestMemory::reusedSpareDecodesWhole()
{
    // Noise, so that every block of the picture carries detail.
    QImage source(2400, 1600, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < source.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = qRgb(int(seed >> 24), (x + y) & 0xFF, int(seed >> 8) & 0xFF);
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(source.save(&buffer, "JPEG", 90));
    const auto *data = reinterpret_cast<const uchar *>(jpeg.constData());

    const QImage fresh = DecodeJpeg(data, std::size_t(jpeg.size()));
    QVERIFY(!fresh.isNull());
    const QImage reference = fresh.copy();
    {
        // Fill a spare with white, then decode into it.
        QImage white = PictureMemory::MapPicture(2400, 1600);
        white.fill(Qt::white);
    }
    QVERIFY(PictureMemory::SpareBytes() > 0);
    const QImage reused = DecodeJpeg(data, std::size_t(jpeg.size()));
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));
    QCOMPARE(reused.format(), reference.format());
    QCOMPARE(reused, reference);
}

// The memory of a released large picture is freed lazily: the room counts its
// pages once, as the kernel's reclaimable pages, and the spare adds nothing
// besides. A picture decoded into it again is the process's own memory, no
// longer room. Measured in a control group that the test joins for the
// while.
void TestMemory::spareCountedOnce()
{
    constexpr qint64 limit = 1024 * MiB;
    const std::unique_ptr<MemoryGroup> group = MakeGroup(limit);
    if (!group)
        QSKIP("no memory control group can be made here");
    // Back to the test's own group at the end, so that the group can go.
    struct Member
    {
        QString home;
        ~Member() { WriteText(home, "0"); }
    } member{QFileInfo(QFileInfo(group->File(QStringLiteral("memory.stat"))).path()).path() +
             QStringLiteral("/cgroup.procs")};
    QVERIFY(WriteText(group->File(QStringLiteral("cgroup.procs")), "0"));

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(DetailedPicture(3000, 2000).save(&buffer, "JPEG", 90));
    const auto *data = reinterpret_cast<const uchar *>(jpeg.constData());
    const qint64 pictureBytes = qint64(3000) * 2000 * 4;
    const auto room = [] { return MemoryRoom().value_or(-1); };

    // A picture that failed before its pixels were written, larger than any
    // spare before: the spare holds no pages, none of them charged elsewhere.
    PictureMemory::MapPicture(8000, 8000);
    QVERIFY(PictureMemory::SpareBytes() >= std::size_t(8000) * 8000 * 4);
    QCOMPARE(PictureMemory::HeldSpareBytes(), std::size_t(0));

    const qint64 before = room();
    QImage picture = DecodeJpeg(data, std::size_t(jpeg.size()));
    QVERIFY(!picture.isNull());
    const qint64 shown = room();
    // The written picture takes its room.
    QVERIFY2(before - shown > pictureBytes * 9 / 10,
             qPrintable(QStringLiteral("room %1 before, %2 after").arg(before).arg(shown)));

    // Released, it is the lazily freed spare: room again, counted once.
    picture = QImage();
    QCOMPARE(PictureMemory::HeldSpareBytes(), std::size_t(0));
    const qint64 released = room();
    QVERIFY2(released - shown > pictureBytes * 9 / 10,
             qPrintable(QStringLiteral("room %1 shown, %2 released").arg(shown).arg(released)));
    QVERIFY2(released < before + pictureBytes / 10,
             qPrintable(QStringLiteral("room %1 before, %2 released").arg(before).arg(released)));

    // Decoded into the spare again, the picture is no longer room.
    picture = DecodeJpeg(data, std::size_t(jpeg.size()));
    QVERIFY(!picture.isNull());
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));
    const qint64 again = room();
    QVERIFY2(released - again > pictureBytes * 9 / 10,
             qPrintable(QStringLiteral("room %1 released, %2 again").arg(released).arg(again)));
}

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
