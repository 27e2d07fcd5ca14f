#include "base/exception.h"
#include "graphics/tpicture.h"
#include "memory/memorylimit.h"
#include "memory/memorypolicy.h"
#include "memory/picturememory.h"
#include "support/memorygroup.h"
#include "support/pictures.h"
#include "support/swapfile.h"
#include "support/tool.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <malloc.h>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/swap.h>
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

bool TakeFilePages(const MemoryGroup &group, qint64 bytes);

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
    void neverSwapped_data();
    void neverSwapped();
    void turnAtTheLock_data();
    void turnAtTheLock();
    void turnHolds_data();
    void turnHolds();
    void pictureLockedWhileRead();
    void fileBufferGivenBack();

private:
    // Large pictures that several rows use, made at the first.
    QTemporaryDir m_largeDir;
    QStringList m_large;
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
    // Above memory.high the kernel throttles the group instead of failing a
    // charge: that limit counts, of the group and of a group above it.
    QTest::newRow("v2 memory.high below memory.max")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "0::/app.slice/helmo.scope\n"},
                 {"proc/self/mountinfo", kProcMounts + v2Mount},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.max", "419430400\n"},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.high", "157286400\n"},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.current", "104857600\n"}}
        << 50 * MiB;
    QTest::newRow("v2 memory.high of the group above")
        << Files{{"proc/meminfo", Meminfo(8 << 20)},
                 {"proc/self/cgroup", "0::/app.slice/helmo.scope\n"},
                 {"proc/self/mountinfo", kProcMounts + v2Mount},
                 {"sys/fs/cgroup/app.slice/memory.max", "max\n"},
                 {"sys/fs/cgroup/app.slice/memory.high", "209715200\n"},
                 {"sys/fs/cgroup/app.slice/memory.current", "125829120\n"},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.max", "419430400\n"},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.high", "max\n"},
                 {"sys/fs/cgroup/app.slice/helmo.scope/memory.current", "104857600\n"}}
        << 80 * MiB;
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
    // Lazily freed pages lie on the file lists too, but those written again
    // are not reclaimable: no more than the page cache counts.
    QTest::newRow("v2 lazily freed pages beyond the page cache")
        << Files{{"proc/self/cgroup", "0::/box\n"},
                 {"proc/self/mountinfo", v2Mount},
                 {"sys/fs/cgroup/box/memory.max", "314572800\n"},
                 {"sys/fs/cgroup/box/memory.current", "272629760\n"},
                 {"sys/fs/cgroup/box/memory.stat",
                  "anon 209715200\nfile 62914560\nshmem 10485760\nactive_file 0\n"
                  "inactive_file 209715200\n"}}
        << 90 * MiB;
    QTest::newRow("v1 lazily freed pages beyond the page cache")
        << Files{{"proc/self/cgroup", kHybridCgroup},
                 {"proc/self/mountinfo", v1Mount},
                 {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "314572800\n"},
                 {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "272629760\n"},
                 {"sys/fs/cgroup/memory/app/memory.stat",
                  "cache 62914560\nshmem 0\ntotal_cache 62914560\ntotal_shmem 10485760\n"
                  "total_inactive_file 209715200\ntotal_active_file 0\n"}}
        << 90 * MiB;
    QTest::newRow("machine: lazily freed pages beyond the page cache")
        << Files{{"proc/meminfo", "MemTotal:       24576000 kB\nMemAvailable:   2000000 kB\n"
                                  "Buffers:          100000 kB\nCached:          700000 kB\n"
                                  "SwapCached:      5000000 kB\nActive(file):    600000 kB\n"
                                  "Inactive(file):  900000 kB\nShmem:           200000 kB\n"}}
        << qint64(2000000 - 900000) * 1024;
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

    // Written, as a decoded picture is: a spare whose pages are not all in
    // memory is given back instead.
    QImage first = PictureMemory::MapPicture(size.width(), size.height());
    QVERIFY(!first.isNull());
    QCOMPARE(first.size(), size);
    first.fill(Qt::white);
    const uchar *const firstPixels = first.constBits();
    QImage second = PictureMemory::MapPicture(size.width(), size.height());
    QVERIFY(!second.isNull());
    second.fill(Qt::white);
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
    large.fill(Qt::white);
    small.fill(Qt::white);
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

// The room of the memory policy, as the decoder is told it.
qint64 PolicyRoom()
{
    const qint64 left = ClaimRoom(0, QString());
    return left == kNoMemoryLimit ? kNoMemoryLimit : left + kMargin;
}

// The memory of a released picture is freed lazily, and the room counts its
// pages once. A picture decoded into it is the process's own memory, though
// the kernel still lists those pages with the page cache until it next looks
// at them: the room does not count them. Measured in a control group that
// the test joins for the while.
void TestMemory::spareCountedOnce()
{
    const std::unique_ptr<MemoryGroup> group = MakeGroup(1024 * MiB);
    if (!group)
        QSKIP("no memory control group can be made here");
    const Membership member(*group);
    QVERIFY(member.Joined());

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(DetailedPicture(3000, 2000).save(&buffer, "JPEG", 90));
    const auto *data = reinterpret_cast<const uchar *>(jpeg.constData());
    const qint64 pictureBytes = qint64(3000) * 2000 * 4;
    // The room moves by whole pictures; what else moves stays below this:
    // other allocations, and with the address sanitizer the shadow of the
    // pixels written (an eighth of them, kept after the picture goes).
    const qint64 slack = pictureBytes / 5;

    // Whatever spare earlier tests left is held aside, so that the picture
    // below is decoded into fresh memory and its memory is the spare.
    const QImage aside = PictureMemory::MapPicture(1, 1);
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));
    QVERIFY(!DecodeJpeg(data, std::size_t(jpeg.size())).isNull());
    QVERIFY(PictureMemory::SpareBytes() >= std::size_t(pictureBytes));

    const qint64 before = PolicyRoom();
    QImage picture = DecodeJpeg(data, std::size_t(jpeg.size()));
    QVERIFY(!picture.isNull());
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));
    const qint64 shown = PolicyRoom();
    // The picture in the spare takes its room, though the kernel's lists
    // have not changed.
    QVERIFY2(qAbs(before - shown - pictureBytes) < slack,
             qPrintable(QStringLiteral("room %1 before, %2 after").arg(before).arg(shown)));

    // Released, it is the lazily freed spare again: room, counted once.
    picture = QImage();
    const qint64 released = PolicyRoom();
    QVERIFY2(qAbs(released - before) < slack,
             qPrintable(QStringLiteral("room %1 before, %2 released").arg(before).arg(released)));

    // Taken back by the kernel, the spare's pages are free memory instead of
    // the spare's: the room stays as it was.
    QVERIFY(TakeFilePages(*group, pictureBytes));
    QVERIFY(PictureMemory::SpareResidentBytes() < std::size_t(pictureBytes / 10));
    const qint64 taken = PolicyRoom();
    QVERIFY2(qAbs(taken - released) < slack,
             qPrintable(QStringLiteral("room %1 released, %2 taken").arg(released).arg(taken)));
}

namespace {

// A number of kB of the mapping that holds address, from /proc/self/smaps
// (AnonHugePages, LazyFree), in bytes; -1 when there is none.
qint64 MappingBytes(const void *address, const QByteArray &name)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const auto at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's first line: "start-end permissions offset device ...".
        const QByteArrayList range = line.left(line.indexOf(' ')).split('-');
        bool startOk = false;
        bool endOk = false;
        const quintptr start = range.value(0).toULongLong(&startOk, 16);
        const quintptr end = range.value(1).toULongLong(&endOk, 16);
        if (range.size() == 2 && startOk && endOk)
            inside = start <= at && at < end;
        else if (inside && line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The room that the kernel finds in a group when it takes back the group's
// clean file pages (the lazily freed spare among them) and swaps nothing:
// the group's limit lowered below its usage for a moment.
bool TakeFilePages(const MemoryGroup &group, qint64 bytes)
{
    if (group.IsV2()) {
        const QString swapMax = group.File(QStringLiteral("memory.swap.max"));
        const bool noSwap = WriteText(swapMax, "0");
        WriteText(group.File(QStringLiteral("memory.reclaim")), QByteArray::number(bytes));
        return noSwap && WriteText(swapMax, "max");
    }
    const QString swappiness = group.File(QStringLiteral("memory.swappiness"));
    const QString limit = group.File(QStringLiteral("memory.limit_in_bytes"));
    const qint64 usage = group.Value(QStringLiteral("memory.usage_in_bytes"));
    const QByteArray held =
        QByteArray::number(group.Value(QStringLiteral("memory.limit_in_bytes")));
    if (!WriteText(swappiness, "0"))
        return false;
    // Refused when the kernel cannot find so much to take back.
    WriteText(limit, QByteArray::number(std::max<qint64>(usage - bytes, 4 * MiB)));
    return WriteText(limit, held) && WriteText(swappiness, "60");
}

enum class SwapCase { Switching, AfterFailure, AfterReclaim };

} // namespace

Q_DECLARE_METATYPE(SwapCase)

void TestMemory::neverSwapped_data()
{
    QTest::addColumn<SwapCase>("swapCase");
    QTest::newRow("switching 24 MP pictures") << SwapCase::Switching;
    QTest::newRow("after a decode that failed once its pixels were mapped")
        << SwapCase::AfterFailure;
    QTest::newRow("after the kernel took the spare back") << SwapCase::AfterReclaim;
}

// With a swap file on and nothing pressing on memory, no page of the
// process's goes to swap, whatever became of the spare that a picture is
// decoded into; a picture in huge pages keeps them when its memory is
// reused.
void TestMemory::neverSwapped()
{
    QFETCH(SwapCase, swapCase);
    if (::geteuid() != 0)
        QSKIP("only root can switch a swap file on");
    // Three 24 MP pictures, 4:2:0, 4:2:0 and 4:4:4, and a progressive one
    // that fails after its frame is read, when its pixels are mapped: a
    // marker segment between its scans is broken. Made once for the rows.
    if (m_large.isEmpty()) {
        QVERIFY(m_largeDir.isValid());
        const QStringList quality{QStringLiteral("-quality"), QStringLiteral("90")};
        for (const QStringList &options :
             {quality, quality,
              quality + QStringList{QStringLiteral("-sample"), QStringLiteral("1x1")},
              quality + QStringList{QStringLiteral("-progressive")}}) {
            const QString path =
                m_largeDir.filePath(QStringLiteral("picture%1.jpg").arg(m_large.size()));
            const ToolRun encoder = EncodeDetailedPicture(path, {6000, 4000}, options);
            QVERIFY2(encoder.ok(), encoder.output.constData());
            m_large.append(path);
        }
    }
    QStringList files = m_large;
    const qint64 pictureBytes = qint64(6000) * 4000 * 4;
    QByteArray broken;
    {
        QFile progressive(files.takeLast());
        QVERIFY(progressive.open(QIODevice::ReadOnly));
        broken = progressive.readAll();
        const qsizetype secondScan = broken.indexOf("\xFF\xDA", broken.indexOf("\xFF\xDA") + 2);
        QVERIFY(secondScan > 0);
        // A table of Huffman codes whose length leaves 3 bytes over.
        broken.insert(secondScan, QByteArray("\xFF\xC4\x00\x05\x00\x00\x00", 7));
    }

    const std::unique_ptr<MemoryGroup> group =
        swapCase == SwapCase::AfterReclaim ? MakeGroup(1024 * MiB) : nullptr;
    if (swapCase == SwapCase::AfterReclaim && !group)
        QSKIP("no memory control group can be made here");
    const std::optional<Membership> member =
        group ? std::make_optional<Membership>(*group) : std::nullopt;
    QVERIFY(!member || member->Joined());

    RemoveLeftSwapFiles(QDir::currentPath() + QStringLiteral("/swap-"));
    QTemporaryDir swapDir(QDir::currentPath() + QStringLiteral("/swap-XXXXXX"));
    QVERIFY(swapDir.isValid());
    const SwapFile swap(swapDir.filePath(QStringLiteral("swapfile")), 512 * MiB);
    QVERIFY2(swap.Error().isEmpty(), qPrintable(swap.Error()));
    QCOMPARE(SwappedBytes(), qint64(0));

    // Whatever spare earlier tests left is held aside.
    const QImage aside = PictureMemory::MapPicture(1, 1);
    QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));
    QImage shown;
    if (swapCase == SwapCase::AfterFailure) {
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 DecodeJpeg(reinterpret_cast<const uchar *>(broken.constData()),
                                            std::size_t(broken.size())));
        // The failure came with the pixels mapped: their memory is the spare.
        QVERIFY(PictureMemory::SpareBytes() >= std::size_t(pictureBytes));
    } else if (swapCase == SwapCase::AfterReclaim) {
        const uchar *spare = DecodeFile(files[0]).constBits();
        QVERIFY(spare);
        QVERIFY(PictureMemory::SpareBytes() >= std::size_t(pictureBytes));
        const qint64 lazy = MappingBytes(spare, "LazyFree");
        QVERIFY2(lazy > pictureBytes * 9 / 10, qPrintable(QString::number(lazy)));
        QVERIFY(TakeFilePages(*group, lazy));
        const qint64 left = MappingBytes(spare, "LazyFree");
        QVERIFY2(left < pictureBytes / 10,
                 qPrintable(QStringLiteral("%1 bytes of the spare still there").arg(left)));
    }

    // Round the pictures, the one shown alive while the next is decoded:
    // from the third on, each goes into the memory of the one before.
    qint64 freshHuge = -1;
    qint64 huge = -1;
    for (int i = 0; i < (swapCase == SwapCase::Switching ? 12 : 1); ++i) {
        shown = DecodeFile(files[i % files.size()]);
        QVERIFY(!shown.isNull());
        QCOMPARE(SwappedBytes(), qint64(0));
        huge = MappingBytes(shown.constBits(), "AnonHugePages");
        QVERIFY(huge >= 0);
        if (swapCase == SwapCase::Switching && i < 2) {
            freshHuge = freshHuge < 0 ? huge : std::min(freshHuge, huge);
        } else if (swapCase == SwapCase::Switching) {
            QVERIFY2(huge >= freshHuge,
                     qPrintable(QStringLiteral("%1 bytes in huge pages, %2 in fresh memory")
                                    .arg(huge)
                                    .arg(freshHuge)));
        }
    }
    if (swapCase != SwapCase::Switching) {
        // The picture in the spare that failed or was taken back, against one
        // in fresh memory beside it.
        QCOMPARE(PictureMemory::SpareBytes(), std::size_t(0));
        const QImage fresh = DecodeFile(files[1]);
        QVERIFY(!fresh.isNull());
        QCOMPARE(SwappedBytes(), qint64(0));
        freshHuge = MappingBytes(fresh.constBits(), "AnonHugePages");
        QVERIFY2(huge >= freshHuge,
                 qPrintable(QStringLiteral("%1 bytes in huge pages, %2 in fresh memory")
                                .arg(huge)
                                .arg(freshHuge)));
    }
    qInfo("%.1f MiB of a fresh picture in huge pages, %.1f MiB of the last one shown",
          double(freshHuge) / MiB, double(huge) / MiB);
}

namespace {

// Whether a lock is held on the file or folder (by another process, or
// through another opening of it).
bool Locked(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A process that locks the file or folder with flock(1) and hangs, as a load
// that hangs with its turn would; killed when the object goes. A shell opens
// it, has flock lock the open file and becomes sleep, the file still open: so
// the lock goes with the process.
class LockHolder
{
public:
    // "-x" or "-s"; as another user when asked.
    LockHolder(const QString &path, const QString &mode, bool otherUser = false)
    {
        const QString open = QFileInfo(path).isDir() ? QStringLiteral("9<") : QStringLiteral("9>>");
        QStringList command{
            QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("exec %1\"$0\" && flock %2 9 && exec sleep 600").arg(open, mode), path};
        if (otherUser) {
            command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                      command;
        }
        m_process.start(otherUser ? QStringLiteral("setpriv") : command.takeFirst(), command);
    }
    ~LockHolder() { GiveUp(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    // Whether the lock is seen held within the default timeout.
    bool WaitUntilHeld(const QString &path)
    {
        QDeadlineTimer deadline(30000);
        while (!Locked(path) && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(5);
        return Locked(path);
    }
    void GiveUp()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

// Whether the process has the path open, and how far it has read it.
std::optional<qint64> OpenAt(qint64 pid, const QString &path)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries =
        QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : entries) {
        if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) != path)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("pos:"))
                return line.mid(4).trimmed().toLongLong();
        }
    }
    return std::nullopt;
}

// Who holds the lock of the group's room while a load of the group claims.
enum class Holder { None, Hung, OtherUser, GivenUp, Shared, OldLockFiles };
// The load's XDG_RUNTIME_DIR.
enum class Runtime { Own, Unset, Missing };

const QString kBusy =
    QStringLiteral("error EMemoryBusy: Another program is loading a picture into the same memory");
const QString kLoaded = QStringLiteral("ok 6000x4000");

} // namespace

Q_DECLARE_METATYPE(Holder)
Q_DECLARE_METATYPE(Runtime)

void TestMemory::turnAtTheLock_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<Runtime>("runtime");
    QTest::addColumn<QSize>("size"); // of the picture loaded
    QTest::addColumn<QString>("output");

    const QSize large(6000, 4000); // does not fit twice in the group's room
    const QSize small(1000, 1000); // fits many times
    QTest::newRow("nobody else") << Holder::None << Runtime::Own << large << kLoaded;
    // A load that hangs with its turn holds up the others of the group for a
    // while, then they fail, and say why: no load waits for good.
    QTest::newRow("a load that hangs") << Holder::Hung << Runtime::Own << large << kBusy;
    QTest::newRow("a load that hangs, no XDG_RUNTIME_DIR")
        << Holder::Hung << Runtime::Unset << large << kBusy;
    QTest::newRow("a load that hangs, XDG_RUNTIME_DIR gone")
        << Holder::Hung << Runtime::Missing << large << kBusy;
    QTest::newRow("another user's load that hangs")
        << Holder::OtherUser << Runtime::Own << large << kBusy;
    // The load waits for the turn, and has it once the other has gone.
    QTest::newRow("a load that ends while this one waits")
        << Holder::GivenUp << Runtime::Own << large << kLoaded;
    // Loads that leave plenty of room share the turn; one that does not
    // waits for them.
    QTest::newRow("a load with plenty of room, this one too")
        << Holder::Shared << Runtime::Own << small << QStringLiteral("ok 1000x1000");
    QTest::newRow("a load with plenty of room, this one without")
        << Holder::Shared << Runtime::Own << large << kBusy;
    // Files where the user's loads used to lock, made and held by another
    // user and by the user, hold up nothing.
    QTest::newRow("files of another user and of the user, held")
        << Holder::OldLockFiles << Runtime::Own << large << kLoaded;
}

// A load of the real loader (loadprobe) in a memory group of 200 MiB waits
// for its turn at the lock of the group's room, whoever holds it and whatever
// the load's environment, and no longer than the bound.
void TestMemory::turnAtTheLock()
{
    QFETCH(Holder, holder);
    QFETCH(Runtime, runtime);
    QFETCH(QSize, size);
    QFETCH(QString, output);
#ifdef HELMO_SANITIZED
    QSKIP("the sanitizers' shadow memory does not fit in the group");
#endif
    if (::geteuid() != 0 && (holder == Holder::OtherUser || holder == Holder::OldLockFiles))
        QSKIP("only root can act as another user");
    const std::unique_ptr<MemoryGroup> group = MakeGroup(200 * MiB);
    if (!group)
        QSKIP("no memory control group can be made here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("picture.jpg"));
    const ToolRun encoder =
        EncodeDetailedPicture(picture, size, {QStringLiteral("-quality"), QStringLiteral("90")});
    QVERIFY2(encoder.ok(), encoder.output.constData());
    const QString runtimeFolder = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(runtimeFolder));

    const QString others = QStringLiteral("/tmp/helmo-memory-%1.lock").arg(::geteuid());
    const auto removeOthers = qScopeGuard([&] {
        if (holder == Holder::OldLockFiles)
            QFile::remove(others);
    });
    std::optional<LockHolder> held;
    std::optional<LockHolder> heldToo;
    switch (holder) {
    case Holder::None:
        break;
    case Holder::Hung:
    case Holder::GivenUp:
    case Holder::OtherUser:
    case Holder::Shared:
        held.emplace(group->Path(),
                     holder == Holder::Shared ? QStringLiteral("-s") : QStringLiteral("-x"),
                     holder == Holder::OtherUser);
        QVERIFY(held->WaitUntilHeld(group->Path()));
        break;
    case Holder::OldLockFiles: {
        QFile::remove(others);
        held.emplace(others, QStringLiteral("-x"), true);
        QVERIFY(held->WaitUntilHeld(others));
        const QString own = runtimeFolder + QStringLiteral("/helmo-memory.lock");
        heldToo.emplace(own, QStringLiteral("-x"));
        QVERIFY(heldToo->WaitUntilHeld(own));
        break;
    }
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtime != Runtime::Unset) {
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           runtime == Runtime::Own ? runtimeFolder
                                                   : dir.filePath(QStringLiteral("gone")));
    }
    QProcess probe;
    probe.setProcessEnvironment(environment);
    const QByteArray procs = group->ProcsFile();
    probe.setChildProcessModifier([procs] {
        const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::write(fd, "0", 1) != 1)
            ::_exit(3);
        ::close(fd);
    });
    probe.start(QStringLiteral(LOADPROBE), {picture});
    QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
    if (holder == Holder::GivenUp) {
        // Seen waiting: the load has the lock's folder open, and the other
        // load still holds it.
        QDeadlineTimer deadline(30000);
        while (!OpenAt(probe.processId(), group->Path()) && !deadline.hasExpired() &&
               probe.state() == QProcess::Running)
            QTest::qWait(1);
        QVERIFY2(OpenAt(probe.processId(), group->Path()), "the load never asked for its turn");
        QVERIFY(Locked(group->Path()));
        held->GiveUp();
    }
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), output);
}

void TestMemory::turnHolds_data()
{
    QTest::addColumn<QList<int>>("claims"); // in hundredths of the room, one after the other
    QTest::addColumn<bool>("shared");       // the hold that the turn ends with
    QTest::addColumn<bool>("nested");       // the later claims in a load inside the load

    QTest::newRow("a claim that fits twice") << QList<int>{10} << true << false;
    QTest::newRow("a claim that does not") << QList<int>{60} << false << false;
    QTest::newRow("small, then large") << QList<int>{5, 60} << false << false;
    QTest::newRow("large, then small") << QList<int>{60, 5} << false << false;
    // A load inside a load shares its turn: it does not wait for its own
    // lock.
    QTest::newRow("large, then large in a load inside") << QList<int>{60, 60} << false << true;
    QTest::newRow("small, then large in a load inside") << QList<int>{5, 60} << false << true;
}

// The hold of a load's turn at the lock of its group's room: shared while
// every claim leaves plenty, exclusive from the first that does not; given
// up when the load goes. The test joins a group of 1 GiB for the while.
void TestMemory::turnHolds()
{
    QFETCH(QList<int>, claims);
    QFETCH(bool, shared);
    QFETCH(bool, nested);
    const std::unique_ptr<MemoryGroup> group = MakeGroup(1024 * MiB);
    if (!group)
        QSKIP("no memory control group can be made here");
    const Membership member(*group);
    QVERIFY(member.Joined());
    const qint64 room = MemoryRoom().value_or(0);
    QVERIFY(room > 512 * MiB);

    {
        const MemoryTurn turn;
        QCOMPARE(MemoryTurn::CurrentHold(), MemoryTurn::Hold::None);
        QDeadlineTimer deadline(kTurnWait);
        for (qsizetype i = 0; i < claims.size(); ++i) {
            std::optional<MemoryTurn> inner;
            if (nested && i > 0)
                inner.emplace();
            QVERIFY_THROWS_NO_EXCEPTION(ClaimRoom(room / 100 * claims[i], QString()));
        }
        QVERIFY2(!deadline.hasExpired(), "a claim waited for the load's own lock");
        QCOMPARE(MemoryTurn::CurrentHold(),
                 shared ? MemoryTurn::Hold::Shared : MemoryTurn::Hold::Exclusive);
        // What another process's lock of the folder finds.
        const ToolRun sharing =
            RunTool(QStringLiteral("flock"), {QStringLiteral("-s"), QStringLiteral("-n"),
                                              group->Path(), QStringLiteral("true")});
        QCOMPARE(sharing.ok(), shared);
        QVERIFY(Locked(group->Path()));
    }
    QCOMPARE(MemoryTurn::CurrentHold(), MemoryTurn::Hold::None);
    QVERIFY(!Locked(group->Path()));
}

// The picture file is held under a shared lock from its open to its close:
// while a large file is being read, another process's exclusive lock of it
// fails.
void TestMemory::pictureLockedWhileRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zeros.jpg"));
    {
        // The start of a JPEG image, then zeros: read whole, then refused.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("\xFF\xD8\xFF\xE0", 4) != 4 ||
            !file.resize(qint64(2) << 30))
            QSKIP("no sparse file of 2 GiB can be made here");
    }
    QProcess probe;
    probe.start(QStringLiteral(LOADPROBE), {path});
    QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
    int seen = 0;
    bool finished = false;
    while (!(finished = probe.waitForFinished(0))) {
        // Past its first two bytes, read after the lock was taken, the file
        // is being read whole (in one call, which the position shows only at
        // its end).
        const std::optional<qint64> at = OpenAt(probe.processId(), path);
        if (!at || *at < 2)
            continue;
        const bool locked = Locked(path);
        // The probe may have closed the file in between.
        if (!OpenAt(probe.processId(), path))
            break;
        QVERIFY2(locked, qPrintable(QStringLiteral("not locked at byte %1").arg(*at)));
        ++seen;
    }
    QVERIFY(finished || probe.waitForFinished(120000));
    QVERIFY2(seen > 0, "the read was never seen");
    qInfo("seen locked %d times during the read", seen);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(),
             QStringLiteral("error Exception: JPEG error"));
}

// The file buffer of a load goes back to the system after every load: the
// heap does not keep it (the C library would, after the first free of a
// block so large).
void TestMemory::fileBufferGivenBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.jpg"));
    const ToolRun encoder = EncodeDetailedPicture(
        path, {6000, 4000}, {QStringLiteral("-quality"), QStringLiteral("90")});
    QVERIFY2(encoder.ok(), encoder.output.constData());
    const qint64 fileSize = QFileInfo(path).size();
    QVERIFY2(fileSize > MiB / 2, qPrintable(QString::number(fileSize)));
    const auto heap = [] { return qint64(::mallinfo2().arena); };
    const qint64 before = heap();
    for (int i = 0; i < 3; ++i) {
        TPicture picture;
        picture.LoadFromFile(path);
        QVERIFY(picture.Graphic());
        const qint64 grown = heap() - before;
        QVERIFY2(grown < fileSize / 2,
                 qPrintable(QStringLiteral("load %1: the heap grew by %2 bytes, the file has %3")
                                .arg(i + 1)
                                .arg(grown)
                                .arg(fileSize)));
    }
}

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
