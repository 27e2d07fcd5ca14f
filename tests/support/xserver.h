#ifndef XSERVER_H
#define XSERVER_H

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>

// An X server of a test's own (Xvfb, no window manager), for what the
// suite's shared server cannot show: another screen size, other X
// resources. The project's launcher (HELMO_WITH_XVFB) starts it; it ends
// when the object goes. A server that died is reported by the next call.
class XServer
{
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Starts the server with one screen of that size; false, with the reason
    // in error(), if it does not come up.
    bool start(QSize screen);
    // The display name, such as ":3".
    QString display() const { return m_display; }
    QString error() const { return m_error; }

    // Replaces the server's X resources (what xrdb would load).
    bool setResources(const QByteArray &resources);
    // The pixels of an area of the screen, as the server holds them now; a
    // null image, with the reason in error(), if the server is gone.
    QImage grab(const QRect &area);

private:
    struct Connection;

    bool fail(const QString &reason);
    // Whether the server still runs; if not, false with the reason.
    bool running();
    // What the launcher said on its way out, or the fallback.
    QString serverReport(const QString &fallback);

    QProcess m_server;
    QString m_display;
    QString m_error;
    std::unique_ptr<Connection> m_connection;
};

// While it lives, the programs and tools that the test starts (through the
// helpers of xsession.h, which read DISPLAY) go to the given display.
class UseDisplay
{
public:
    explicit UseDisplay(const QString &display);
    ~UseDisplay();
    UseDisplay(const UseDisplay &) = delete;
    UseDisplay &operator=(const UseDisplay &) = delete;

private:
    QByteArray m_previous;
    bool m_wasSet;
};

#endif
