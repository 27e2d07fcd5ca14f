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
// resources. It ends when the object goes.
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
    // The pixels of an area of the screen, as the server holds them now.
    QImage grab(const QRect &area);

private:
    struct Connection;

    bool fail(const QString &reason);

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
