#ifndef XSESSION_H
#define XSESSION_H

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

// Drives programs in the X server named by DISPLAY the way a person would:
// through their windows, the keyboard and the mouse. The tools are xdotool,
// xwininfo and wmclose (built with the tests, path in HELMO_WMCLOSE). There is
// no window manager: the helpers give the focus and send the close command
// themselves. Every helper that acts returns false on failure and leaves the
// reason in lastError().
//
// The test process should itself stay connected to the X server while it
// runs programs (a QApplication on the xcb platform does): a server whose last
// client goes away resets itself and refuses new clients while it does.
namespace XSession {

// An X window id.
using WindowId = quint64;

// How long to wait for something that should happen. When all goes well
// nothing waits that long.
inline constexpr int DefaultTimeout = 10000;

// Why the last helper failed.
QString lastError();

// The visible windows of a process, found by the process id the toolkit
// stores on each of them.
QList<WindowId> visibleWindows(qint64 pid);
// The window's title, or an empty string.
QString windowName(WindowId window);
// Where the window lies on the screen and how big it is.
std::optional<QRect> windowGeometry(WindowId window);
// Whether the window is a child of the root window.
bool isTopLevel(WindowId window);

// Gives the window the keyboard focus and waits until it has it.
bool focusWindow(WindowId window);
// Gives the window the focus and presses and releases a key, named as
// xdotool names it ("Return", "Escape", "alt+F4", "Tab").
bool pressKey(WindowId window, const QString &key);
// Moves the pointer to a point of the window (relative to its top-left
// corner) and clicks a mouse button there (1 left, 2 middle, 3 right).
bool click(WindowId window, QPoint at, int button = 1);
// Moves the pointer to the screen's bottom-right corner.
bool movePointerAway();
// Sends the window manager's close command (WM_DELETE_WINDOW).
bool closeWindow(WindowId window);

// The colour of a point of the window's client area as the screen shows it
// now; an invalid colour if the window cannot be found. The test process
// must be a QGuiApplication on the same X server.
QColor screenPixel(WindowId window, QPoint at);
// Waits until the area of the window's client area that begins at origin
// shows the picture's top-left size pixels.
bool waitForPicture(WindowId window, QPoint origin, const QImage &picture, QSize size,
                    int timeout = DefaultTimeout);

// A program started for a test. It is killed when the object goes, so a
// failing check never leaves it running.
class Program
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool start(const QString &path, const QStringList &arguments = {},
               const QString &workingDirectory = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Starts the program and waits until its window with this title is
    // visible; nothing if it does not start or show the window in time.
    std::optional<WindowId> startWithWindow(
        const QString &path, const QStringList &arguments, const QString &workingDirectory,
        const QString &title,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    qint64 pid() const;
    bool isRunning() const;

    // The program's visible window with exactly this title.
    std::optional<WindowId> findWindow(const QString &title) const;
    // Waits until such a window is visible; nothing if the program ends or
    // the time runs out first.
    std::optional<WindowId> waitForWindow(const QString &title, int timeout = DefaultTimeout);
    // Waits until no such window is visible.
    bool waitForNoWindow(const QString &title, int timeout = DefaultTimeout);
    // The complete lines written so far on a channel that start with prefix,
    // each without the prefix and the line end.
    QList<QByteArray> lines(QProcess::ProcessChannel channel, const QByteArray &prefix = {});
    // Waits until there are at least count such lines.
    bool waitForLines(QProcess::ProcessChannel channel, const QByteArray &prefix, int count = 1,
                      int timeout = DefaultTimeout);
    // Everything written so far on standard output and standard error.
    QByteArray standardOutput();
    QByteArray standardError();
    bool write(const QByteArray &data);

    // Waits for the program to end by itself.
    bool waitForFinished(int timeout = DefaultTimeout);
    QProcess::ExitStatus exitStatus() const;
    int exitCode() const;
    // Kills the program and waits for it to end.
    void kill();

private:
    void collect();
    // How the program ended, for a failure's reason; empty while it runs.
    QString endReport() const;
    template <class Condition> bool waitUntil(Condition condition, int timeout);

    QProcess m_process;
    QByteArray m_output;
    QByteArray m_error;
};

} // namespace XSession

#endif
