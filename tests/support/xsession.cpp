/*
 * Drives programs on an X display as a user would and checks what they show. The free functions
 * run command line tools, chiefly xdotool, to find, focus, click and measure windows, and read
 * pixels through Qt's screen. Program owns one child process, gathers its output in two buffers
 * and waits for windows or lines by polling. Failures leave their reason in one text that all of
 * this shares, which lastError() returns.
 */
#include "xsession.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#ifndef HELMO_WMCLOSE
#error "HELMO_WMCLOSE must name the wmclose tool"
#endif

namespace XSession {

namespace {

// How often a waiting helper looks again.
constexpr int PollInterval = 20;

// One text for the free functions and all Program objects. Success does not clear it, so it tells
// something only right after a call that failed.
QString &error()
{
    static QString text;
    return text;
}

bool fail(const QString &reason)
{
    error() = reason;
    return false;
}

// Runs a tool to its end; its standard output, or nothing if it could not
// run or ended with another status than 0.
std::optional<QByteArray> run(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    const QString command = tool + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (!process.waitForStarted(DefaultTimeout)) {
        fail(command + QStringLiteral(": ") + process.errorString());
        return std::nullopt;
    }
    if (!process.waitForFinished(DefaultTimeout)) {
        process.kill();
        process.waitForFinished();
        fail(command + QStringLiteral(": did not end"));
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(command + QStringLiteral(": status %1, %2")
                           .arg(process.exitCode())
                           .arg(QString::fromLocal8Bit(process.readAllStandardError().trimmed())));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

bool runs(const QString &tool, const QStringList &arguments)
{
    return run(tool, arguments).has_value();
}

QString id(WindowId window)
{
    return QString::number(window);
}

} // namespace

QString lastError()
{
    return error();
}

QList<WindowId> visibleWindows(qint64 pid)
{
    // xdotool ends with status 1 when it finds nothing. Without --all it
    // takes a window that meets any one of the conditions, whatever its
    // process.
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--all"),
                   QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                   QStringLiteral("--name"), QStringLiteral(".")});
    QList<WindowId> windows;
    if (!process.waitForFinished(DefaultTimeout)) {
        process.kill();
        process.waitForFinished();
        fail(QStringLiteral("xdotool search did not end"));
        return windows;
    }
    // The output ends with a line end, so the split leaves an empty last piece, which is no number
    // and is skipped: "123\n456\n" gives 123 and 456.
    const QList<QByteArray> ids = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : ids) {
        bool ok = false;
        const WindowId window = line.trimmed().toULongLong(&ok);
        if (ok)
            windows.append(window);
    }
    return windows;
}

QString windowName(WindowId window)
{
    const std::optional<QByteArray> name =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id(window)});
    if (!name)
        return {};
    QByteArray text = *name;
    // Only the one line end that xdotool adds is cut; spaces that belong to the name stay, as
    // findWindow() compares it exactly.
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

std::optional<QRect> windowGeometry(WindowId window)
{
    const std::optional<QByteArray> shell =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id(window)});
    if (!shell)
        return std::nullopt;
    // The output has lines such as X=10 and WIDTH=300, and the whole key is compared, so others
    // are passed over. -1 marks a size not seen; X and Y are not tested below, as a window may
    // well lie at a negative position.
    int values[4] = {-1, -1, -1, -1};
    static const QByteArray names[4] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (const QByteArray &line : shell->split('\n')) {
        const qsizetype equals = line.indexOf('=');
        for (int i = 0; i < 4; ++i) {
            if (equals > 0 && line.left(equals) == names[i])
                values[i] = line.mid(equals + 1).toInt();
        }
    }
    if (values[2] < 0 || values[3] < 0) {
        fail(QStringLiteral("no geometry for window %1").arg(window));
        return std::nullopt;
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

bool isTopLevel(WindowId window)
{
    const std::optional<QByteArray> tree = run(
        QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), id(window)});
    if (!tree)
        return false;
    // The first parent line decides. A window that a window manager has framed has the frame as
    // its parent, so it does not count as top-level here.
    for (const QByteArray &line : tree->split('\n')) {
        if (line.trimmed().startsWith("Parent window id:"))
            return line.contains("(the root window)") ||
                   fail(QStringLiteral("window %1 is not top-level: %2")
                            .arg(window)
                            .arg(QString::fromUtf8(line.trimmed())));
    }
    return fail(QStringLiteral("no parent for window %1").arg(window));
}

// Sets the input focus directly, which works without a window manager, and --sync makes xdotool
// wait until the window has it.
bool focusWindow(WindowId window)
{
    return runs(QStringLiteral("xdotool"),
                {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id(window)});
}

bool pressKey(WindowId window, const QString &key)
{
    // The key is sent without a window, so it goes to whichever has the focus; hence the focus
    // comes first, and no key is sent if that fails.
    return focusWindow(window) && runs(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

bool click(WindowId window, QPoint at, int button)
{
    return runs(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--window"), id(window),
                 QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QString::number(button)});
}

bool movePointerAway()
{
    const std::optional<QByteArray> size =
        run(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
    if (!size)
        return false;
    // The tool prints width and height, and the last pixel is one less in each direction: "1024
    // 768" sends the pointer to 1023,767, the bottom right corner.
    const QList<QByteArray> parts = size->simplified().split(' ');
    if (parts.size() != 2)
        return fail(QStringLiteral("unexpected display size: %1").arg(QString::fromUtf8(*size)));
    return runs(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(parts[0].toInt() - 1),
                 QString::number(parts[1].toInt() - 1)});
}

bool closeWindow(WindowId window)
{
    return runs(QStringLiteral(HELMO_WMCLOSE), {id(window)});
}

namespace {

// The pixels of an area of the window's client area as the screen shows it.
QImage screenArea(WindowId window, const QRect &area)
{
    const std::optional<QRect> geometry = windowGeometry(window);
    if (!geometry)
        return QImage();
    // Window 0 is the whole screen, so the window's position is added to the area. The position
    // comes from xdotool by way of DISPLAY, the pixels from the display that the test's own
    // application opened: both must be the same.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, geometry->x() + area.x(), geometry->y() + area.y(), area.width(),
                     area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

QColor screenPixel(WindowId window, QPoint at)
{
    const QImage shot = screenArea(window, QRect(at, QSize(1, 1)));
    return shot.isNull() ? QColor() : QColor(shot.pixel(0, 0));
}

// Both images are brought to the same size and format, as the comparison needs. The geometry is
// asked for anew on each pass, so the window may still move, and the picture is checked at least
// once, even with a timeout of 0.
bool waitForPicture(WindowId window, QPoint origin, const QImage &picture, QSize size, int timeout)
{
    const QImage expected =
        picture.copy(QRect(QPoint(0, 0), size)).convertToFormat(QImage::Format_RGB32);
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        if (screenArea(window, QRect(origin, size)) == expected)
            return true;
        if (deadline.hasExpired())
            return fail(QStringLiteral("the window did not show the picture"));
        QTest::qWait(PollInterval);
    }
}

Program::Program() = default;

// A program still running here is one that the test did not end, so its standard error is
// collected and printed as a hint.
Program::~Program()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    kill();
    collect();
    qWarning("Killed %s; its standard error:\n%s", qPrintable(m_process.program()),
             m_error.constData());
}

bool Program::start(const QString &path, const QStringList &arguments,
                    const QString &workingDirectory, const QProcessEnvironment &environment)
{
    m_output.clear();
    m_error.clear();
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(workingDirectory);
    m_process.start(path, arguments);
    if (!m_process.waitForStarted(DefaultTimeout))
        return fail(path + QStringLiteral(": ") + m_process.errorString());
    return true;
}

qint64 Program::pid() const
{
    return m_process.processId();
}

bool Program::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

// Reading empties the channels of QProcess, so each byte enters the buffers once. Whatever looks
// at m_output or m_error has to call this first to see the latest.
void Program::collect()
{
    m_output += m_process.readAllStandardOutput();
    m_error += m_process.readAllStandardError();
}

// Empty while the program runs, so it can be appended to a message in either case. It shows the
// standard error as last collected.
QString Program::endReport() const
{
    if (isRunning())
        return QString();
    return QStringLiteral(": the program ended (%1 %2); its standard error:\n%3")
        .arg(m_process.exitStatus() == QProcess::NormalExit ? QStringLiteral("status")
                                                            : QStringLiteral("crash, signal"))
        .arg(m_process.exitCode())
        .arg(QString::fromLocal8Bit(m_error));
}

// Collects before each test of the condition, and tests at least once. qWait() keeps the event
// loop going, through which QProcess takes in output and learns of the program's end. It sets no
// reason on a timeout; that is left to the callers.
template <class Condition> bool Program::waitUntil(Condition condition, int timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        collect();
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(PollInterval);
    }
}

std::optional<WindowId> Program::startWithWindow(const QString &path, const QStringList &arguments,
                                                 const QString &workingDirectory,
                                                 const QString &title,
                                                 const QProcessEnvironment &environment)
{
    if (!start(path, arguments, workingDirectory, environment))
        return std::nullopt;
    return waitForWindow(title);
}

std::optional<WindowId> Program::findWindow(const QString &title) const
{
    if (!isRunning())
        return std::nullopt;
    for (WindowId window : visibleWindows(pid())) {
        if (windowName(window) == title)
            return window;
    }
    return std::nullopt;
}

// The end of the program also ends the wait, so a crash at start is reported at once and not after
// the whole timeout; found then tells the two apart.
std::optional<WindowId> Program::waitForWindow(const QString &title, int timeout)
{
    std::optional<WindowId> found;
    const bool seen = waitUntil(
        [&] {
            found = findWindow(title);
            return found.has_value() || !isRunning();
        },
        timeout);
    // Both texts go into one arg() call, so a "%2" inside the title is not taken for a place to
    // fill.
    if (!seen || !found)
        fail(QStringLiteral("no window \"%1\" came up%2").arg(title, endReport()));
    return found;
}

// A program that has ended has no window, so its end counts as success too.
bool Program::waitForNoWindow(const QString &title, int timeout)
{
    return waitUntil([&] { return !findWindow(title); }, timeout) ||
           fail(QStringLiteral("the window \"%1\" stays").arg(title));
}

// Returns the matches since start(), not just new ones, with the prefix cut off. A last line
// without its end is left for a later call: "ready 1\nready 2\nrea" with the prefix "ready " gives
// "1" and "2".
QList<QByteArray> Program::lines(QProcess::ProcessChannel channel, const QByteArray &prefix)
{
    collect();
    const QByteArray &text = channel == QProcess::StandardOutput ? m_output : m_error;
    QList<QByteArray> found;
    qsizetype begin = 0;
    for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', begin)) {
        const QByteArray line = text.mid(begin, end - begin);
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()));
        begin = end + 1;
    }
    return found;
}

bool Program::waitForLines(QProcess::ProcessChannel channel, const QByteArray &prefix, int count,
                           int timeout)
{
    // Once the program has ended, all that it wrote has been read.
    const auto enough = [&] { return lines(channel, prefix).size() >= count; };
    // The wait also stops when the program ends, so the count is tested once more; enough()
    // collects again, which takes in the last output.
    return (waitUntil([&] { return enough() || !isRunning(); }, timeout) && enough()) ||
           fail(QStringLiteral("fewer than %1 lines \"%2...\"")
                    .arg(count)
                    .arg(QString::fromUtf8(prefix)));
}

QByteArray Program::standardOutput()
{
    collect();
    return m_output;
}

QByteArray Program::standardError()
{
    collect();
    return m_error;
}

// True means that QProcess has taken all the bytes into its buffer, not that the program has read
// them.
bool Program::write(const QByteArray &data)
{
    return m_process.write(data) == data.size() || fail(m_process.errorString());
}

bool Program::waitForFinished(int timeout)
{
    // The state is tested first because QProcess::waitForFinished() returns false for a process
    // that has already ended.
    const bool ended =
        m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeout);
    collect();
    return ended || fail(QStringLiteral("%1 did not end").arg(m_process.program()));
}

QProcess::ExitStatus Program::exitStatus() const
{
    return m_process.exitStatus();
}

int Program::exitCode() const
{
    return m_process.exitCode();
}

// Output that came before the end stays in QProcess until collect() fetches it, as the destructor
// does.
void Program::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(DefaultTimeout);
}

} // namespace XSession
