#ifndef XSERVER_H
#define XSERVER_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

// An X server of a test's own (Xvfb, no window manager unless one is
// started), for what the suite's shared server cannot show: another screen
// size or monitor layout, other X resources, a window manager's frame. The
// project's launcher (HELMO_WITH_XVFB) starts it; it ends, with its window
// manager, when the object goes. A server that died is reported by the next
// call.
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

    // Splits the screen into monitors, as xrandr --setmonitor does, before
    // any program that should see them starts.
    bool setMonitors(const QList<QRect> &monitors);
    // Starts a window manager (such as "openbox") and waits until it
    // manages the screen.
    bool startWindowManager(const QString &program, const QStringList &arguments = {});

    // Where a window's frame lies on the screen, from the window manager's
    // _NET_FRAME_EXTENTS around the window; nothing until it has set them.
    std::optional<QRect> frameGeometry(quint64 window);
    // The window gravity that the window asks for in WM_NORMAL_HINTS
    // (NorthWest, Static ... as Xlib numbers them); nothing if none.
    std::optional<int> gravity(quint64 window);

    // Replaces the server's X resources (what xrdb would load).
    bool setResources(const QByteArray &resources);
    // The pixels of an area of the screen, as the server holds them now; a
    // null image, with the reason in error(), if the server is gone.
    QImage grab(const QRect &area);

private:
    struct Connection;

    bool fail(const QString &reason);
    // Waits until the window manager frames a window of the test's own.
    bool managesWindows(const QString &program, const QDeadlineTimer &deadline);
    // Whether the server still runs; if not, false with the reason.
    bool running();
    // What the launcher said on its way out, or the fallback.
    QString serverReport(const QString &fallback);

    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
    QString m_error;
    std::unique_ptr<Connection> m_connection;
};

// A Wayland compositor of a test's own (Weston with its desktop shell):
// headless, or as a window on an X server, whose keyboard is then its seat.
// Its socket lies in a runtime folder of its own. It ends when the object
// goes.
class Weston
{
public:
    Weston();
    ~Weston();
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    // Starts it headless, or on the X server named (such as ":3") with an
    // output of that size in logical pixels at that scale, with Xwayland for
    // X clients if asked; false, with the reason in error(), if it does not
    // come up.
    bool start(const QString &xDisplay = {}, bool xwayland = false, QSize output = QSize(1024, 768),
               int scale = 1);
    // The X display that Weston's Xwayland serves (it starts Xwayland when
    // the first X client comes), such as ":1"; empty, with the reason in
    // error(), if it names none.
    QString xwaylandDisplay();
    // What a client needs in WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
    QString socket() const { return QStringLiteral("wayland-helmo"); }
    QString runtimeDirectory() const;
    QString error() const { return m_error; }
    // Ends the compositor and waits for it.
    void stop();

private:
    bool fail(const QString &reason);
    QByteArray log() const;

    std::unique_ptr<QTemporaryDir> m_runtime;
    QProcess m_weston;
    QString m_error;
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
