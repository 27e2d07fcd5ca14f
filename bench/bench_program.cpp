// The real program in the X server named by DISPLAY, measured from outside by
// the CPU time of its process (all its threads, from /proc).
//
//   bench_program startup HELMO BARE ICON FOLDER [REPETITIONS]
//       CPU time until the window shows and the process idles, against a
//       bare Qt window with one button, and the same window with the
//       program's icon (ICON, an .ico file)
//   bench_program switch HELMO FOLDER [REPETITIONS] [SWITCHES] [SCALE]
//       CPU time of a scene switch by mouse clicks: the first two switches,
//       then (CPU of 2 + N switches - CPU of 2) / N; with the window at the
//       desktop's whole SCALE (QT_SCALE_FACTOR) if given
//
// FOLDER is the working directory, with the scene pictures in FOLDER/Bilder.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString Spread(const std::vector<double> &values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 .. %2").arg(*low, 0, 'f', 2).arg(*high, 0, 'f', 2);
}

// The CPU time of all threads of a process in milliseconds; nothing when it
// has gone.
std::optional<double> CpuMilliseconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return std::nullopt;
    double total = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

// The minor page faults of a process so far.
long MinorFaults(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis; minflt is the 10th
    // of the line, the 8th after it.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(7).toLong();
}

QByteArray Run(const QStringList &command)
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// The process's visible window with a name, once it shows.
std::optional<QByteArray> WaitForWindow(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        const QByteArray found = Run({"xdotool", "search", "--onlyvisible", "--pid",
                                      QString::number(pid), "--name", "Helmo|Bare"})
                                     .trimmed();
        if (!found.isEmpty())
            return found.split('\n').first();
        QThread::msleep(10);
    }
    return std::nullopt;
}

// Waits until the process has used no CPU for a while, and returns its CPU
// time then.
double WaitForIdle(qint64 pid, double busySince = -1)
{
    // After a click, first wait until the work has begun.
    QElapsedTimer timer;
    timer.start();
    if (busySince >= 0) {
        while (CpuMilliseconds(pid).value_or(0) <= busySince && timer.elapsed() < 3000)
            QThread::msleep(2);
    }
    double last = CpuMilliseconds(pid).value_or(0);
    int quiet = 0;
    while (quiet < 4 && timer.elapsed() < 60000) {
        QThread::msleep(40);
        const double now = CpuMilliseconds(pid).value_or(0);
        quiet = now - last < 0.05 ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

struct Started
{
    QProcess process;
    QByteArray window;
    double cpu = 0;
};

bool Start(Started &started, const QString &program, const QString &folder,
           const QStringList &arguments = {}, int scale = 0)
{
    started.process.setWorkingDirectory(folder);
    if (scale > 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        started.process.setProcessEnvironment(environment);
    }
    started.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    started.process.start(program, arguments);
    if (!started.process.waitForStarted(10000))
        return false;
    const std::optional<QByteArray> window = WaitForWindow(started.process.processId());
    if (!window)
        return false;
    started.window = *window;
    started.cpu = WaitForIdle(started.process.processId());
    return true;
}

void Stop(Started &started)
{
    started.process.kill();
    started.process.waitForFinished(10000);
}

int Startup(const QString &helmo, const QString &bare, const QString &icon, const QString &folder,
            int repetitions)
{
    const struct
    {
        const char *name;
        QString program;
        QStringList arguments;
    } programs[] = {{"helmo", helmo, {}},
                    {"bare window", bare, {}},
                    {"bare window with the icon", bare, {icon}}};
    std::vector<double> times[3];
    for (int r = 0; r < repetitions; ++r) {
        // Taking turns, so that the machine's moods hit all alike.
        for (int p = 0; p < 3; ++p) {
            Started started;
            if (!Start(started, programs[p].program, folder, programs[p].arguments)) {
                std::fprintf(stderr, "bench_program: %s did not show a window\n",
                             qPrintable(programs[p].program));
                return 1;
            }
            times[p].push_back(started.cpu);
            Stop(started);
        }
    }
    for (int p = 0; p < 3; ++p)
        std::printf("  %-26s %8.2f ms CPU  (%s)\n", programs[p].name, Median(times[p]),
                    qPrintable(Spread(times[p])));
    std::printf("  helmo / bare window        %8.3f\n", Median(times[0]) / Median(times[1]));
    std::printf("  helmo / bare with icon     %8.3f\n", Median(times[0]) / Median(times[2]));
    return 0;
}

int Switch(const QString &helmo, const QString &folder, int repetitions, int switches, int scale)
{
    std::vector<double> cold, steady, faults;
    for (int r = 0; r < repetitions; ++r) {
        Started started;
        if (!Start(started, helmo, folder, {}, scale)) {
            std::fprintf(stderr, "bench_program: helmo did not show a window\n");
            return 1;
        }
        const qint64 pid = started.process.processId();
        // "Einschalten" and "Ausschalten" in turn, in screen pixels.
        const int s = std::max(scale, 1);
        const auto click = [&](int i) {
            const double before = CpuMilliseconds(pid).value_or(0);
            Run({"xdotool", "mousemove", "--window", QString::fromLatin1(started.window),
                 QString::number(85 * s), QString::number((i % 2 ? 172 : 140) * s), "click", "1"});
            return WaitForIdle(pid, before);
        };
        double cpu = started.cpu;
        for (int i = 0; i < 2; ++i)
            cpu = click(i);
        cold.push_back((cpu - started.cpu) / 2);
        const double afterTwo = cpu;
        const long faultsAfterTwo = MinorFaults(pid);
        for (int i = 2; i < 2 + switches; ++i)
            cpu = click(i);
        steady.push_back((cpu - afterTwo) / switches);
        faults.push_back(double(MinorFaults(pid) - faultsAfterTwo) / switches);
        if (started.process.state() != QProcess::Running) {
            std::fprintf(stderr, "bench_program: helmo ended during the switches\n");
            return 1;
        }
        Stop(started);
    }
    std::printf("  first two switches %8.2f ms CPU each  (%s)\n", Median(cold),
                qPrintable(Spread(cold)));
    std::printf("  steady switch      %8.2f ms CPU  (%s)  %.1f page faults\n", Median(steady),
                qPrintable(Spread(steady)), Median(faults));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("startup") && arguments.size() >= 6)
        return Startup(arguments[2], arguments[3], arguments[4], arguments[5],
                       arguments.value(6, QStringLiteral("9")).toInt());
    if (mode == QLatin1String("switch") && arguments.size() >= 4)
        return Switch(arguments[2], arguments[3], arguments.value(4, QStringLiteral("3")).toInt(),
                      arguments.value(5, QStringLiteral("8")).toInt(),
                      arguments.value(6, QStringLiteral("0")).toInt());
    std::fprintf(stderr, "usage: bench_program startup HELMO BARE ICON FOLDER [N] | switch HELMO "
                         "FOLDER [N] [SWITCHES] [SCALE]\n");
    return 2;
}
