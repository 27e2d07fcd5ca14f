/*
 * Runs display servers as child processes of a test and ends them with their objects: an X server
 * with an optional window manager, and a Weston compositor; a guard points DISPLAY at one of them
 * for a while. XServer::start() has to succeed first, since it yields the display name that
 * children get and the Xlib connection that queries and grabs use. Readiness is found by polling
 * against deadlines: a line of output, a root window property, a framed window, a socket file.
 */
#include "xserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <memory>

// The test's own connection to the server: it keeps the server from resetting
// between programs and serves the grabs.
struct XServer::Connection
{
    Display *display = nullptr;
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
};

// Defined here because Connection is complete only in this file, and the unique_ptr needs the
// whole type to destroy it.
XServer::XServer() = default;

// The window manager is a client of the server, so it ends first, then the test's own connection,
// then the server. In another order they would lose the server while still attached to it.
XServer::~XServer()
{
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(5000)) {
            m_windowManager.kill();
            m_windowManager.waitForFinished();
        }
    }
    m_connection.reset();
    if (m_server.state() != QProcess::NotRunning) {
        // The launcher keeps its server until its standard input closes.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(5000)) {
            m_server.terminate();
            m_server.waitForFinished();
        }
    }
}

// Returns false so that callers can write return fail(...). A later success does not clear the
// reason.
bool XServer::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

bool XServer::start(QSize screen)
{
    // The project's launcher names the display on a line of its own once the
    // server takes clients, and reports on standard error why it did not.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start(QStringLiteral(HELMO_WITH_XVFB),
                   {QStringLiteral("--screen"),
                    QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()),
                    QStringLiteral("--serve")});
    if (!m_server.waitForStarted())
        return fail(QStringLiteral(HELMO_WITH_XVFB ": ") + m_server.errorString());
    const QDeadlineTimer deadline(30000);
    QByteArray number;
    // The name may arrive in pieces, so only the line end completes it. One deadline covers all
    // passes, as remainingTime() shrinks from one to the next.
    while (!number.endsWith('\n')) {
        if (m_server.state() == QProcess::NotRunning ||
            (!m_server.waitForReadyRead(int(deadline.remainingTime())) &&
             (deadline.hasExpired() || m_server.state() == QProcess::NotRunning)))
            return fail(serverReport(QStringLiteral("the X server did not start")));
        number += m_server.readAllStandardOutput();
    }
    m_display = QString::fromLatin1(number.trimmed());
    // The holder is made before the connection is tried, so after a failed open m_connection is
    // set but its display is null. That is why the other methods test both.
    m_connection = std::make_unique<Connection>();
    m_connection->display = XOpenDisplay(m_display.toLatin1().constData());
    if (!m_connection->display)
        return fail(QStringLiteral("cannot connect to the X server on ") + m_display);
    return true;
}

// The short wait lets the launcher finish, so that its standard error is whole; if it still runs
// after a second, what has arrived by then is used.
QString XServer::serverReport(const QString &fallback)
{
    m_server.waitForFinished(1000);
    const QByteArray said = m_server.readAllStandardError().trimmed();
    return said.isEmpty() ? fallback : QString::fromLocal8Bit(said);
}

bool XServer::running()
{
    if (m_connection && m_connection->display && m_server.state() == QProcess::Running)
        return true;
    return fail(m_server.state() == QProcess::Running
                    ? QStringLiteral("the server is not running")
                    : serverReport(QStringLiteral("the X server died")));
}

bool XServer::setMonitors(const QList<QRect> &monitors)
{
    // The server's one output goes to the last monitor, so that it is not
    // a monitor of its own besides.
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const QRect &m = monitors[i];
        QProcess xrandr;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        xrandr.setProcessEnvironment(environment);
        // xrandr takes width/mm x height/mm + x + y. A quarter of the pixels as millimetres makes
        // about 102 dots per inch: 1024x768 at 1024,0 becomes 1024/256x768/192+1024+0.
        xrandr.start(
            QStringLiteral("xrandr"),
            {QStringLiteral("--setmonitor"), QStringLiteral("helmo-%1").arg(i),
             QStringLiteral("%1/%2x%3/%4+%5+%6")
                 .arg(m.width())
                 .arg(m.width() / 4)
                 .arg(m.height())
                 .arg(m.height() / 4)
                 .arg(m.x())
                 .arg(m.y()),
             i + 1 == monitors.size() ? QStringLiteral("screen") : QStringLiteral("none")});
        if (!xrandr.waitForFinished(10000) || xrandr.exitStatus() != QProcess::NormalExit ||
            xrandr.exitCode() != 0)
            return fail(QStringLiteral("xrandr --setmonitor: ") +
                        QString::fromLocal8Bit(xrandr.readAllStandardError()) +
                        xrandr.errorString());
    }
    return true;
}

// Two stages share one deadline: the check window must appear, then managesWindows() must see a
// window framed. If the first takes 10 of the 30 seconds, 20 are left for the second.
bool XServer::startWindowManager(const QString &program, const QStringList &arguments)
{
    if (!m_connection || !m_connection->display)
        return fail(QStringLiteral("the server is not running"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.start(program, arguments);
    if (!m_windowManager.waitForStarted())
        return fail(program + QStringLiteral(": ") + m_windowManager.errorString());
    // A window manager that follows the EWMH names its check window on the
    // root window once it manages the screen.
    Display *display = m_connection->display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        // A property that does not exist is still a Success, with type None and no data, so the
        // type and the count have to be tested too.
        const int status =
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data);
        const bool managed = status == Success && type == XA_WINDOW && count == 1;
        if (data)
            XFree(data);
        if (managed)
            return managesWindows(program, deadline);
        if (m_windowManager.state() == QProcess::NotRunning)
            return fail(program + QStringLiteral(" ended at start"));
        QTest::qWait(20);
    }
    return fail(program + QStringLiteral(" did not take the screen"));
}

// A window manager names its check window before it has begun to handle the
// requests of windows, and openbox loses a window mapped in between for good:
// it never frames or maps it. It handles them once it has framed a window of
// the test's own: mapped, that window gets a parent other than the root
// window. A window that it lost in the meantime is made anew.
bool XServer::managesWindows(const QString &program, const QDeadlineTimer &deadline)
{
    Display *display = m_connection->display;
    const Window root = DefaultRootWindow(display);
    const auto framed = [&](Window window) {
        Window rootReturn = None;
        Window parent = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        return parent != None && parent != root;
    };
    // Each probe gets one second before it is given up as lost. The overall deadline is looked at
    // only between probes, so the last one can overrun it by about a second.
    while (!deadline.hasExpired()) {
        const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(display, probe);
        XSync(display, False);
        const QDeadlineTimer lost(1000);
        bool done = false;
        while (!(done = framed(probe)) && !lost.hasExpired() &&
               m_windowManager.state() != QProcess::NotRunning)
            QTest::qWait(20);
        XDestroyWindow(display, probe);
        XSync(display, False);
        if (done)
            return true;
        if (m_windowManager.state() == QProcess::NotRunning)
            return fail(program + QStringLiteral(" ended at start"));
    }
    return fail(program + QStringLiteral(" took the screen but framed no window"));
}

// Builds the frame outwards from the client area: a 400x300 window at 105,130 with extents 5, 5,
// 25, 5 gives a 410x330 frame at 100,105. Failures leave error() unchanged.
std::optional<QRect> XServer::frameGeometry(quint64 window)
{
    if (!m_connection || !m_connection->display)
        return std::nullopt;
    Display *display = m_connection->display;
    const Atom extentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, Window(window), extentsAtom, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success)
        return std::nullopt;
    const std::unique_ptr<unsigned char, int (*)(void *)> owned(data, XFree);
    // Must come before the cast, which reads four items. Xlib hands out items of format 32 as
    // long, which is 8 bytes wide on 64-bit Linux, not as 32-bit integers.
    if (type != XA_CARDINAL || format != 32 || count != 4)
        return std::nullopt;
    // left, right, top, bottom
    const auto *extents = reinterpret_cast<const long *>(data);
    XWindowAttributes attributes;
    int x = 0;
    int y = 0;
    Window child = None;
    // The position in the attributes is relative to the parent, which is the frame once there is
    // one. So the origin is translated to the root window, and only the size comes from the
    // attributes.
    if (!XGetWindowAttributes(display, Window(window), &attributes) ||
        !XTranslateCoordinates(display, Window(window), DefaultRootWindow(display), 0, 0, &x, &y,
                               &child))
        return std::nullopt;
    return QRect(x - int(extents[0]), y - int(extents[2]),
                 attributes.width + int(extents[0] + extents[1]),
                 attributes.height + int(extents[2] + extents[3]));
}

std::optional<int> XServer::gravity(quint64 window)
{
    if (!m_connection || !m_connection->display)
        return std::nullopt;
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(m_connection->display, Window(window), &hints, &supplied) ||
        !(hints.flags & PWinGravity))
        return std::nullopt;
    return hints.win_gravity;
}

// The resources are a property of the root window, which Xlib reads when a program opens its
// display. Programs already connected keep what they read, so call this before starting them.
bool XServer::setResources(const QByteArray &resources)
{
    if (!running())
        return false;
    Display *display = m_connection->display;
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(resources.constData()),
                    int(resources.size()));
    XSync(display, False);
    return true;
}

// The area must lie wholly on the screen: XGetImage answers anything beyond it with BadMatch, on
// which Xlib's default handler ends the test program. Pixel 0,0 of the result is the area's top
// left corner.
QImage XServer::grab(const QRect &area)
{
    if (!running())
        return QImage();
    Display *display = m_connection->display;
    // XDestroyImage is a macro: it cannot be named as the deleter itself.
    const auto destroy = [](XImage *image) { XDestroyImage(image); };
    const std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(display, DefaultRootWindow(display), area.x(), area.y(), unsigned(area.width()),
                  unsigned(area.height()), AllPlanes, ZPixmap),
        destroy);
    if (!image)
        return QImage();
    QImage copy(area.size(), QImage::Format_RGB32);
    // The pixel value is taken as 0xRRGGBB, as on a 24-bit TrueColor screen, and the top byte is
    // made opaque: 0x336699 is stored as 0xff336699.
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x)
            copy.setPixel(x, y, QRgb(XGetPixel(image.get(), x, y)) | 0xff000000u);
    }
    return copy;
}

Weston::Weston() = default;

// Runs before the members go, so the compositor has ended by the time its folder, with socket and
// log, is deleted.
Weston::~Weston()
{
    stop();
}

bool Weston::fail(const QString &reason)
{
    m_error = reason;
    return false;
}

QString Weston::runtimeDirectory() const
{
    return m_runtime ? m_runtime->path() : QString();
}

// An empty xDisplay selects the headless backend, and then output and scale are not used. Folder,
// environment and settings must be ready before the process starts.
bool Weston::start(const QString &xDisplay, bool xwayland, QSize output, int scale)
{
    // A private runtime folder (QTemporaryDir makes it 0700, as Wayland
    // asks), so that the socket name is free whatever else runs.
    m_runtime = std::make_unique<QTemporaryDir>();
    if (!m_runtime->isValid())
        return fail(QStringLiteral("no runtime folder: ") + m_runtime->errorString());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Its own settings: no key repeat, so that a key that a tool presses
    // and releases is one key even when a busy machine delivers the release
    // late.
    QFile settings(m_runtime->filePath(QStringLiteral("weston.ini")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[keyboard]\nrepeat-rate=0\n") < 0)
        return fail(QStringLiteral("cannot write weston.ini: ") + settings.errorString());
    settings.close();
    QStringList arguments{QStringLiteral("--socket=") + socket(), QStringLiteral("--idle-time=0"),
                          QStringLiteral("--config=") + settings.fileName()};
    if (xDisplay.isEmpty()) {
        environment.remove(QStringLiteral("DISPLAY"));
        arguments << QStringLiteral("--backend=headless-backend.so");
    } else {
        environment.insert(QStringLiteral("DISPLAY"), xDisplay);
        arguments << QStringLiteral("--backend=x11-backend.so")
                  << QStringLiteral("--width=%1").arg(output.width())
                  << QStringLiteral("--height=%1").arg(output.height())
                  << QStringLiteral("--scale=%1").arg(scale);
    }
    if (xwayland)
        arguments << QStringLiteral("--xwayland");
    m_weston.setProcessEnvironment(environment);
    // Both channels go to one file, so log() can read the whole text again at any time and no pipe
    // has to be drained while Weston runs.
    m_weston.setProcessChannelMode(QProcess::MergedChannels);
    m_weston.setStandardOutputFile(m_runtime->filePath(QStringLiteral("weston.log")));
    m_weston.start(QStringLiteral("weston"), arguments);
    if (!m_weston.waitForStarted())
        return fail(QStringLiteral("weston: ") + m_weston.errorString());
    // It takes clients once its socket is there.
    const QString path = m_runtime->filePath(socket());
    const QDeadlineTimer deadline(10000);
    while (!QFileInfo(path).exists()) {
        if (m_weston.state() == QProcess::NotRunning || deadline.hasExpired())
            return fail(QStringLiteral("weston did not come up: ") + QString::fromLocal8Bit(log()));
        QTest::qWait(20);
    }
    return true;
}

QByteArray Weston::log() const
{
    if (!m_runtime)
        return {};
    QFile file(m_runtime->filePath(QStringLiteral("weston.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Needs a start() with xwayland set: without the announcement in the log, this waits until Weston
// ends or ten seconds have passed.
QString Weston::xwaylandDisplay()
{
    static const QByteArray announcement = "xserver listening on display ";
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_weston.state() != QProcess::NotRunning) {
        const QByteArray text = log();
        const qsizetype at = text.indexOf(announcement);
        if (at >= 0) {
            const qsizetype start = at + announcement.size();
            // The line may be half written: without its end, indexOf() returns -1 and the next
            // pass reads the log again. With the announcement at 15, start is 44, and a line end
            // at 46 yields two characters, such as ":1".
            const qsizetype end = text.indexOf('\n', start);
            if (end > start)
                return QString::fromLatin1(text.mid(start, end - start).trimmed());
        }
        QTest::qWait(20);
    }
    fail(QStringLiteral("weston named no Xwayland display: ") + QString::fromLocal8Bit(log()));
    return {};
}

void Weston::stop()
{
    if (m_weston.state() == QProcess::NotRunning)
        return;
    m_weston.terminate();
    if (!m_weston.waitForFinished(5000)) {
        m_weston.kill();
        m_weston.waitForFinished();
    }
}

// The old value is saved before the body overwrites it. The change holds for the whole test
// process, so nested objects must go in reverse order of their making.
UseDisplay::UseDisplay(const QString &display)
    : m_previous(qgetenv("DISPLAY")), m_wasSet(qEnvironmentVariableIsSet("DISPLAY"))
{
    qputenv("DISPLAY", display.toLatin1());
}

UseDisplay::~UseDisplay()
{
    // qgetenv() gives an empty array for an unset variable and for an empty one alike; the flag
    // tells them apart, so that an unset one is removed again.
    if (m_wasSet)
        qputenv("DISPLAY", m_previous);
    else
        qunsetenv("DISPLAY");
}
