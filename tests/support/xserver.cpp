#include "xserver.h"

#include <QDeadlineTimer>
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

XServer::XServer() = default;

XServer::~XServer()
{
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
    while (!number.endsWith('\n')) {
        if (m_server.state() == QProcess::NotRunning ||
            (!m_server.waitForReadyRead(int(deadline.remainingTime())) &&
             (deadline.hasExpired() || m_server.state() == QProcess::NotRunning)))
            return fail(serverReport(QStringLiteral("the X server did not start")));
        number += m_server.readAllStandardOutput();
    }
    m_display = QString::fromLatin1(number.trimmed());
    m_connection = std::make_unique<Connection>();
    m_connection->display = XOpenDisplay(m_display.toLatin1().constData());
    if (!m_connection->display)
        return fail(QStringLiteral("cannot connect to the X server on ") + m_display);
    return true;
}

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
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x)
            copy.setPixel(x, y, QRgb(XGetPixel(image.get(), x, y)) | 0xff000000u);
    }
    return copy;
}

UseDisplay::UseDisplay(const QString &display)
    : m_previous(qgetenv("DISPLAY")), m_wasSet(qEnvironmentVariableIsSet("DISPLAY"))
{
    qputenv("DISPLAY", display.toLatin1());
}

UseDisplay::~UseDisplay()
{
    if (m_wasSet)
        qputenv("DISPLAY", m_previous);
    else
        qunsetenv("DISPLAY");
}
