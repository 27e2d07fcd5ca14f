// The scene switch of a picture as the program does it, against Qt's own
// reader in the same pattern and against the floor of the decoder itself.
//
//   bench_switch steady REPETITIONS SWITCHES FILE FILE...
//       medians and spread of the three, going round the files with the
//       previous picture alive during each load
//   bench_switch cold FILE FILE...
//       the first three switches of a fresh process; the first two allocate
//   bench_switch peak SWITCHES FILE FILE...
//       the peak resident memory of a run of switches, and what stays after it
//
// Times are the process's CPU time (user and system), which other processes
// on a busy machine disturb less than the clock does.

#include "graphics/tpicture.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <jpeglib.h>
#include <sys/resource.h>
#include <vector>

namespace {

double CpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

long MinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A field of a /proc/self file that gives sizes in KiB (status,
// smaps_rollup); -1 when the file or the field is missing.
qint64 ProcKib(const char *file, const char *name)
{
    QFile proc(QStringLiteral("/proc/self/") + QLatin1String(file));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : proc.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qsizetype(qstrlen(name)) + 1)
                .simplified()
                .split(' ')
                .value(0)
                .toLongLong();
    }
    return -1;
}

// The floor: the same decode with the same settings (the library's defaults,
// pixels in the program's layout) into one reused row, the file read into
// one reused buffer.
class Floor
{
public:
    void Load(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot open %s", qPrintable(path));
        m_data.resize(std::size_t(file.size()));
        if (file.read(reinterpret_cast<char *>(m_data.data()), file.size()) != file.size())
            qFatal("cannot read %s", qPrintable(path));

        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, m_data.data(), static_cast<unsigned long>(m_data.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
        jpeg_start_decompress(&info);
        m_row.resize(std::size_t(info.output_width) * 4);
        JSAMPROW rows[] = {m_row.data()};
        while (info.output_scanline < info.output_height)
            jpeg_read_scanlines(&info, rows, 1);
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
    }

private:
    std::vector<unsigned char> m_data;
    std::vector<JSAMPLE> m_row;
};

struct Contender
{
    const char *name;
    std::function<void(const QString &)> load;
};

// The CPU time of each of count loads, alternating between the two files.
std::vector<double> Switches(const Contender &contender, const QStringList &files, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double start = CpuMilliseconds();
        contender.load(files[i % files.size()]);
        times.push_back(CpuMilliseconds() - start);
    }
    return times;
}

void Steady(const QStringList &files, int repetitions, int switches)
{
    TPicture picture;
    QImage shown;
    Floor floor;
    const Contender contenders[] = {
        {"switch", [&](const QString &path) { picture.LoadFromFile(path); }},
        {"peer",
         [&](const QString &path) {
             if (!shown.load(path))
                 qFatal("QImage::load failed on %s", qPrintable(path));
         }},
        {"floor", [&](const QString &path) { floor.Load(path); }},
    };
    // Past the first two switches, which allocate, every switch is a steady
    // one; the contenders take turns so that the machine's moods hit all.
    for (const Contender &contender : contenders)
        Switches(contender, files, 2);
    std::vector<double> medians[3];
    long faults[3] = {};
    for (int r = 0; r < repetitions; ++r) {
        for (int c = 0; c < 3; ++c) {
            const long before = MinorFaults();
            medians[c].push_back(Median(Switches(contenders[c], files, switches)));
            faults[c] += MinorFaults() - before;
        }
    }
    double median[3];
    for (int c = 0; c < 3; ++c) {
        median[c] = Median(medians[c]);
        const auto [low, high] = std::minmax_element(medians[c].begin(), medians[c].end());
        std::printf("  %-7s %9.3f ms  (repetitions %.3f .. %.3f)  %7.1f page faults\n",
                    contenders[c].name, median[c], *low, *high,
                    double(faults[c]) / double(repetitions * switches));
    }
    std::printf("  switch / floor   %.3f\n", median[0] / median[2]);
    std::printf("  peer / switch    %.3f\n", median[1] / median[0]);
}

void Cold(const QStringList &files)
{
    TPicture picture;
    const Contender contender{"switch", [&](const QString &path) { picture.LoadFromFile(path); }};
    const std::vector<double> times = Switches(contender, files, 3);
    std::printf("%.3f %.3f %.3f\n", times[0], times[1], times[2]);
}

// Prints, in MiB: the peak of the run above the resident memory before it;
// what old + new picture + file come to (the two largest pictures, the
// largest file); what the process holds above its start after the run; and
// how much of that the system may take back at will (the spare).
void Peak(const QStringList &files, int switches)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        qFatal("cannot reset the peak resident memory");
    clear.close();
    const qint64 before = ProcKib("status", "VmRSS");
    std::vector<qint64> pictures;
    qint64 largestFile = 0;
    TPicture picture;
    for (int i = 0; i < switches; ++i) {
        const QString &file = files[i % files.size()];
        picture.LoadFromFile(file);
        if (i < files.size()) {
            pictures.push_back(qint64(picture.Graphic()->Width()) * picture.Graphic()->Height() *
                               4);
            largestFile = std::max(largestFile, QFile(file).size());
        }
    }
    const qint64 peak = ProcKib("status", "VmHWM");
    const qint64 held = ProcKib("status", "VmRSS");
    const qint64 lazy = ProcKib("smaps_rollup", "LazyFree");
    std::sort(pictures.rbegin(), pictures.rend());
    const double mib = 1024.0 * 1024.0;
    const double expected = double(pictures[0] + pictures[1] + largestFile) / mib;
    std::printf("%.1f %.1f %.1f %.1f\n", double(peak - before) / 1024.0, expected,
                double(held - before) / 1024.0, double(lazy) / 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Qt's reader refuses pictures over 256 MiB by default.
    QImageReader::setAllocationLimit(0);
    QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    const int counts = mode == QLatin1String("steady") ? 2 : mode == QLatin1String("peak") ? 1 : 0;
    const QStringList files = arguments.mid(2 + counts);
    if (files.size() < 2 || (counts == 0 && mode != QLatin1String("cold"))) {
        std::fprintf(stderr, "usage: bench_switch steady REPETITIONS SWITCHES FILE FILE... | "
                             "cold FILE FILE... | peak SWITCHES FILE FILE...\n");
        return 2;
    }
    if (mode == QLatin1String("steady"))
        Steady(files, arguments[2].toInt(), arguments[3].toInt());
    else if (mode == QLatin1String("cold"))
        Cold(files);
    else
        Peak(files, arguments[2].toInt());
    return 0;
}
