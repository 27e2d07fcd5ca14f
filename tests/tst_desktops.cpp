// The program on the desktops it meets: without and with a window manager,
// with a raised font resolution, on a Wayland session, without any display,
// and on screens and monitors smaller and larger than the one its window was
// placed for. Each test drives the built program in a real X server.
#include "support/environment.h"
#include "support/pictures.h"
#include "support/program.h"
#include "support/windowlook.h"
#include "xserver.h"
#include "xsession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <X11/Xutil.h>
#include <algorithm>
#include <cmath>

using namespace XSession;

namespace {

const QString MainTitle = QStringLiteral("Helmo");
// The error box is titled after the program file.
const QString BoxTitle = QStringLiteral("helmo");
// The stored client area of the main window.
const QRect Stored(1092, 104, 313, 409);

// Presses a key where the X input focus is, as a person at the keyboard
// does: nobody gives any window the focus first.
bool Type(const QString &key)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}) == 0;
}

// Waits until the window has the X input focus.
bool WaitForFocus(WindowId window)
{
    for (int tries = 0; tries < DefaultTimeout / 50; ++tries) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        if (xdotool.waitForFinished() &&
            xdotool.readAllStandardOutput().trimmed().toULongLong() == window)
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Whether the window has been painted: before its first paint it shows one
// colour all over, which the program's window never does.
bool Painted(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                return true;
        }
    }
    return false;
}

// The window's pixels once its painting has settled.
QImage SettledImage(XServer &server, const QRect &area)
{
    QImage last = server.grab(area);
    for (int tries = 0; tries < 50; ++tries) {
        QTest::qWait(100);
        const QImage now = server.grab(area);
        if (!now.isNull() && now == last && Painted(now))
            return now;
        last = now;
    }
    return QImage();
}

// At a fractional scale the screen pixel at offset d in the picture's area
// shows the picture pixel under its centre, d + 0.5 divided by the scale (a
// centre on the border of two goes to the first): each picture pixel covers
// one or two screen pixels in each direction, never a blend.
int PictureSource(int d, double scale)
{
    return int(std::ceil((d + 0.5) / scale) - 1);
}

// The top-left corner of the picture's area in the client area at a scale.
QPoint PictureCorner(double scale)
{
    return QPoint(qRound(WindowLook::PictureArea.x() * scale),
                  qRound(WindowLook::PictureArea.y() * scale));
}

// Each screen pixel of the picture's area in the client area (look) that
// shows the picture, against the pixel of the decoded picture it falls on;
// empty when all agree.
QString CheckPictureBlocks(const QImage &look, const QImage &picture, double scale)
{
    const QSize shown(qRound(WindowLook::PictureArea.width() * scale),
                      qRound(WindowLook::PictureArea.height() * scale));
    for (int dy = 0; dy < shown.height() && PictureSource(dy, scale) < picture.height(); ++dy) {
        for (int dx = 0; dx < shown.width() && PictureSource(dx, scale) < picture.width(); ++dx) {
            const int sx = PictureSource(dx, scale), sy = PictureSource(dy, scale);
            const QRgb seen = look.pixel(PictureCorner(scale) + QPoint(dx, dy)) & 0xFFFFFF;
            const QRgb stored = picture.pixel(sx, sy) & 0xFFFFFF;
            if (seen != stored)
                return QStringLiteral("the screen pixel (%1, %2) of the picture is #%3, its "
                                      "picture pixel (%4, %5) #%6")
                    .arg(dx)
                    .arg(dy)
                    .arg(seen, 6, 16, QLatin1Char('0'))
                    .arg(sx)
                    .arg(sy)
                    .arg(stored, 6, 16, QLatin1Char('0'));
        }
    }
    return QString();
}

// What a Wayland client's own protocol log (WAYLAND_DEBUG=client) tells of
// its toplevel window with that title: whether the compositor has put it on
// an output, and whether it has the keyboard.
struct WaylandWindow
{
    bool onOutput = false;
    bool hasKeyboard = false;
};

WaylandWindow FindWaylandWindow(const QByteArray &log, const QString &title)
{
    QHash<QString, QString> surfaceOfXdg;
    QHash<QString, QString> surfaceOfToplevel;
    QString surface;
    WaylandWindow found;
    static const QRegularExpression xdgSurface(
        QStringLiteral(R"(get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\))"));
    static const QRegularExpression toplevel(
        QStringLiteral(R"(xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))"));
    static const QRegularExpression titled(
        QStringLiteral(R"re(xdg_toplevel@(\d+)\.set_title\("(.*)"\))re"));
    static const QRegularExpression entered(
        QStringLiteral(R"(\] wl_surface@(\d+)\.enter\(wl_output@)"));
    static const QRegularExpression keyboard(
        QStringLiteral(R"(\] wl_keyboard@\d+\.enter\(\d+, wl_surface@(\d+),)"));
    static const QRegularExpression keyboardLeft(
        QStringLiteral(R"(\] wl_keyboard@\d+\.leave\(\d+, wl_surface@(\d+)\))"));
    for (const QByteArray &bytes : log.split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        QRegularExpressionMatch match;
        if ((match = xdgSurface.match(line)).hasMatch()) {
            surfaceOfXdg.insert(match.captured(1), match.captured(2));
        } else if ((match = toplevel.match(line)).hasMatch()) {
            surfaceOfToplevel.insert(match.captured(2), surfaceOfXdg.value(match.captured(1)));
        } else if ((match = titled.match(line)).hasMatch()) {
            if (match.captured(2) == title)
                surface = surfaceOfToplevel.value(match.captured(1));
        } else if ((match = entered.match(line)).hasMatch()) {
            found.onOutput = found.onOutput || match.captured(1) == surface;
        } else if ((match = keyboard.match(line)).hasMatch()) {
            found.hasKeyboard = match.captured(1) == surface;
        } else if ((match = keyboardLeft.match(line)).hasMatch()) {
            found.hasKeyboard = found.hasKeyboard && match.captured(1) != surface;
        }
    }
    return found;
}

// The X window that Weston shows its output in.
std::optional<WindowId> WestonWindow()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--class"), QStringLiteral("^Weston Compositor$")});
    if (!xdotool.waitForFinished() || xdotool.exitCode() != 0)
        return std::nullopt;
    return xdotool.readAllStandardOutput().split('\n').first().trimmed().toULongLong();
}

// The libraries that a process has mapped, as /proc lists them.
QByteArray MappedLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// What a Wayland client's protocol log (WAYLAND_DEBUG=client) tells of a
// toplevel window: its surface, the title of its parent (empty for none) and
// its app id.
struct WaylandToplevel
{
    QString surface;
    QString parent;
    QString appId;
};

// The client's toplevel windows, by their titles.
QHash<QString, WaylandToplevel> WaylandToplevels(const QByteArray &log)
{
    QHash<QString, QString> surfaceOfXdg;
    QHash<QString, QString> surfaceOfToplevel;
    QHash<QString, QString> titleOf;
    QHash<QString, QString> parentOf;
    QHash<QString, QString> appIdOf;
    static const QRegularExpression xdgSurface(
        QStringLiteral(R"(get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\))"));
    static const QRegularExpression toplevel(
        QStringLiteral(R"(xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))"));
    static const QRegularExpression titled(
        QStringLiteral(R"re(xdg_toplevel@(\d+)\.set_title\("(.*)"\))re"));
    static const QRegularExpression parented(
        QStringLiteral(R"(xdg_toplevel@(\d+)\.set_parent\((?:xdg_toplevel@(\d+)|nil)\))"));
    static const QRegularExpression appId(
        QStringLiteral(R"re(xdg_toplevel@(\d+)\.set_app_id\("(.*)"\))re"));
    for (const QByteArray &bytes : log.split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        QRegularExpressionMatch match;
        if ((match = xdgSurface.match(line)).hasMatch())
            surfaceOfXdg.insert(match.captured(1), match.captured(2));
        else if ((match = toplevel.match(line)).hasMatch())
            surfaceOfToplevel.insert(match.captured(2), surfaceOfXdg.value(match.captured(1)));
        else if ((match = titled.match(line)).hasMatch())
            titleOf.insert(match.captured(1), match.captured(2));
        else if ((match = parented.match(line)).hasMatch())
            parentOf.insert(match.captured(1), match.captured(2));
        else if ((match = appId.match(line)).hasMatch())
            appIdOf.insert(match.captured(1), match.captured(2));
    }
    QHash<QString, WaylandToplevel> toplevels;
    for (auto at = titleOf.cbegin(); at != titleOf.cend(); ++at) {
        toplevels.insert(at.value(),
                         {surfaceOfToplevel.value(at.key()),
                          titleOf.value(parentOf.value(at.key())), appIdOf.value(at.key())});
    }
    return toplevels;
}

// The size of the buffer that the client last attached to a surface, as its
// protocol log (WAYLAND_DEBUG=client) tells, in buffer pixels.
QSize AttachedBufferSize(const QByteArray &log, const QString &surface)
{
    static const QRegularExpression created(QStringLiteral(
        R"(-> wl_shm_pool@\d+\.create_buffer\(new id wl_buffer@(\d+), \d+, (\d+), (\d+),)"));
    static const QRegularExpression attached(
        QStringLiteral(R"(-> wl_surface@(\d+)\.attach\(wl_buffer@(\d+),)"));
    QHash<QString, QSize> sizeOf;
    QSize size;
    for (const QByteArray &bytes : log.split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        QRegularExpressionMatch match;
        if ((match = created.match(line)).hasMatch())
            sizeOf.insert(match.captured(1),
                          QSize(match.captured(2).toInt(), match.captured(3).toInt()));
        else if ((match = attached.match(line)).hasMatch() && match.captured(1) == surface)
            size = sizeOf.value(match.captured(2));
    }
    return size;
}

// Where the pointer is, as the client's log tells: the surface it is over
// (empty while it is over none of the client's surfaces) and its place in
// that surface, decoration included.
struct PointerPlace
{
    QString surface;
    QPointF at;
};

PointerPlace PointerAt(const QByteArray &log)
{
    static const QRegularExpression entered(QStringLiteral(
        R"(\] wl_pointer@\d+\.enter\(\d+, wl_surface@(\d+), ([-\d.]+), ([-\d.]+)\))"));
    static const QRegularExpression moved(
        QStringLiteral(R"(\] wl_pointer@\d+\.motion\(\d+, ([-\d.]+), ([-\d.]+)\))"));
    static const QRegularExpression left(QStringLiteral(R"(\] wl_pointer@\d+\.leave\()"));
    PointerPlace place;
    for (const QByteArray &bytes : log.split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        QRegularExpressionMatch match;
        if ((match = entered.match(line)).hasMatch())
            place = {match.captured(1),
                     {match.captured(2).toDouble(), match.captured(3).toDouble()}};
        else if ((match = moved.match(line)).hasMatch())
            place.at = {match.captured(1).toDouble(), match.captured(2).toDouble()};
        else if (left.match(line).hasMatch())
            place = {};
    }
    return place;
}

// Whether a piece of the client's log has the pointer moving over one of its
// surfaces (an enter or a motion).
bool PointerMoved(const QByteArray &log)
{
    static const QRegularExpression moved(QStringLiteral(R"(\] wl_pointer@\d+\.(enter|motion)\()"));
    return moved.match(QString::fromUtf8(log)).hasMatch();
}

// Whether a piece of the client's log has a mouse button pressed on one of
// its surfaces.
bool ButtonPressed(const QByteArray &log)
{
    static const QRegularExpression pressed(
        QStringLiteral(R"(\] wl_pointer@\d+\.button\(\d+, \d+, \d+, 1\))"));
    return pressed.match(QString::fromUtf8(log)).hasMatch();
}

// The menu entry that the package installs: its file name without
// ".desktop" is the app id, and its StartupWMClass the class in WM_CLASS.
struct MenuEntry
{
    QString appId;
    QString wmClass;
};

MenuEntry PackagedMenuEntry()
{
    const QDir packaging(QStringLiteral(HELMO_SOURCE_DIR "/packaging"));
    const QStringList entries = packaging.entryList({QStringLiteral("*.desktop.in")}, QDir::Files);
    if (entries.size() != 1)
        return {};
    QFile file(packaging.filePath(entries.first()));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    MenuEntry entry{entries.first().chopped(int(qstrlen(".desktop.in"))), QString()};
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("StartupWMClass="))
            entry.wmClass = QString::fromUtf8(line.mid(int(qstrlen("StartupWMClass="))));
    }
    return entry;
}

// A window's WM_CLASS, as xprop prints it: "instance", "class".
QString WmClass(WindowId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_CLASS")});
    if (!xprop.waitForFinished() || xprop.exitCode() != 0)
        return {};
    const QByteArray output = xprop.readAllStandardOutput().trimmed();
    return QString::fromUtf8(output.mid(output.indexOf('=') + 1).trimmed());
}

// The window that a window is transient for (WM_TRANSIENT_FOR), if any.
std::optional<WindowId> TransientFor(WindowId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                          QStringLiteral("WM_TRANSIENT_FOR")});
    if (!xprop.waitForFinished() || xprop.exitCode() != 0)
        return std::nullopt;
    // WM_TRANSIENT_FOR(WINDOW): window id # 0x400012
    const QByteArray output = xprop.readAllStandardOutput().trimmed();
    const qsizetype hash = output.indexOf('#');
    if (hash < 0)
        return std::nullopt;
    bool ok = false;
    const WindowId id = output.mid(hash + 1).trimmed().toULongLong(&ok, 16);
    return ok ? std::optional<WindowId>(id) : std::nullopt;
}

// What a Wayland client was told of the keyboard, from its protocol log
// (WAYLAND_DEBUG=client): to see where the keys went when they did not arrive.
QByteArray KeyboardEvents(const QByteArray &log)
{
    QList<QByteArray> keyboard;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains("] wl_keyboard@"))
            keyboard << line;
    }
    return keyboard.join('\n');
}

// The program started in folder, its window given the keyboard and
// "Ausschalten" pressed (Tab, Return), whose missing picture brings up the
// error box: the main window and the box, or nothing when one of the steps
// failed (lastError() says which, where the session knows it).
struct WindowAndBox
{
    WindowId main;
    WindowId box;
};

std::optional<WindowAndBox> StartWithBox(Program &helmo, const QString &folder)
{
    if (!helmo.start(HelmoProgram(), {}, folder))
        return std::nullopt;
    const std::optional<WindowId> main = helmo.waitForWindow(MainTitle);
    if (!main || !focusWindow(*main) || !Type("Tab") || !Type("Return"))
        return std::nullopt;
    const std::optional<WindowId> box = helmo.waitForWindow(BoxTitle);
    if (!box)
        return std::nullopt;
    return WindowAndBox{*main, *box};
}

} // namespace

class TestDesktops : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keyboardAfterOk_data();
    void keyboardAfterOk();
    void errorBoxOnX11();
    void errorBoxOnWayland();
    void wmClass();
    void desktopScale_data();
    void desktopScale();
    void waylandScale_data();
    void waylandScale();
    void waylandSession_data();
    void waylandSession();
    void waylandWithoutX_data();
    void waylandWithoutX();
    void noDisplay_data();
    void noDisplay();
    void placement_data();
    void placement();
    void framePlacement_data();
    void framePlacement();

private:
    // The window's pixels in a run on the server with these settings in the
    // environment.

    QTemporaryDir m_dir;
};

void TestDesktops::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(CopyScenePictures(m_dir.path(), {"See_rot.jpg", "See_gelb.jpg"}));
}

void TestDesktops::keyboardAfterOk_data()
{
    QTest::addColumn<bool>("xwayland");
    QTest::newRow("X server without a window manager") << false;
    QTest::newRow("Weston's Xwayland") << true;
}

// When the error box goes after OK the main window has the keyboard again,
// and the button that had the focus keeps it: Return typed then brings the
// box back ("Ausschalten" fails here, as its picture is missing), where the
// focus gone back to "Einschalten" would show its scene without a box. Every
// key is typed where the keyboard is, as a person types: nobody gives any
// window the focus.
//
// Without a window manager nobody gives the keyboard back when the box goes;
// the box does that itself. Under Weston's Xwayland it comes late (about
// 2 s): Weston's window manager ignores the program's _NET_ACTIVE_WINDOW and
// undoes any focus that an X client sets itself; it gives the X focus back
// only when the compositor moves its own keyboard focus, once Xwayland has
// given up the box's surface and the box's closing animation has ended.
void TestDesktops::keyboardAfterOk()
{
    QFETCH(bool, xwayland);

    // Under Xwayland the keys come from the keyboard of the X server that
    // Weston runs on, whose window has that server's focus.
    XServer server;
    Weston weston;
    std::optional<UseDisplay> display;
    if (xwayland) {
        QVERIFY2(server.start({1280, 1024}), qPrintable(server.error()));
        QVERIFY2(weston.start(server.display(), true), qPrintable(weston.error()));
        const QString inner = weston.xwaylandDisplay();
        QVERIFY2(!inner.isEmpty(), qPrintable(weston.error()));
        {
            const UseDisplay outer(server.display());
            std::optional<WindowId> output;
            QTRY_VERIFY_WITH_TIMEOUT((output = WestonWindow()).has_value(), DefaultTimeout);
            QVERIFY2(focusWindow(*output), qPrintable(lastError()));
        }
        display.emplace(inner);
    }
    const auto typed = [&](const QString &key) {
        if (!xwayland)
            return Type(key);
        const UseDisplay outer(server.display());
        return Type(key);
    };

    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path()), qPrintable(lastError()));
    const std::optional<WindowId> main = helmo.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    if (!xwayland)
        QVERIFY2(focusWindow(*main), qPrintable(lastError()));
    QVERIFY2(WaitForFocus(*main), "the main window has the keyboard at start");

    // Tab to "Ausschalten", Return: the box; Return in it: OK. Twice.
    QVERIFY(typed("Tab"));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(typed("Return"));
        const std::optional<WindowId> box = helmo.waitForWindow(BoxTitle);
        QVERIFY2(box, qPrintable(lastError()));
        QVERIFY2(WaitForFocus(*box), "the box has the keyboard");
        QElapsedTimer sinceOk;
        sinceOk.start();
        QVERIFY(typed("Return"));
        QVERIFY2(helmo.waitForNoWindow(BoxTitle), qPrintable(lastError()));
        QVERIFY2(WaitForFocus(*main), "the main window has the keyboard again");
        qInfo("the keyboard came back %lld ms after OK", qint64(sinceOk.elapsed()));
    }

    // Tab on to "Ende", Return: the program ends.
    QVERIFY(typed("Tab"));
    QVERIFY(typed("Return"));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

// Under X11 the error box keeps no parent window: it is not transient for
// the main window, and it stands in the middle of the screen.
void TestDesktops::errorBoxOnX11()
{
    Program helmo;
    const std::optional<WindowAndBox> up = StartWithBox(helmo, m_dir.path());
    QVERIFY2(up, qPrintable(lastError()));
    const WindowId box = up->box;

    QVERIFY(TransientFor(box) != up->main);
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
    QVERIFY(xdotool.waitForFinished());
    const QList<QByteArray> size = xdotool.readAllStandardOutput().simplified().split(' ');
    QCOMPARE(size.size(), 2);
    // The toolkit centres the frame that it expects a window manager to
    // add, so the box lies a little off the middle: it covers the screen's
    // centre, which a box over the main window (in the upper right) would
    // not.
    const QPoint centre(size[0].toInt() / 2, size[1].toInt() / 2);
    const std::optional<QRect> geometry = windowGeometry(box);
    QVERIFY(geometry);
    QVERIFY2(geometry->contains(centre), qPrintable(QStringLiteral("the box lies at %1,%2 %3x%4")
                                                        .arg(geometry->x())
                                                        .arg(geometry->y())
                                                        .arg(geometry->width())
                                                        .arg(geometry->height())));

    QVERIFY2(pressKey(box, "Escape"), qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

// On Wayland the error box is a child of the window that was active when it
// came (xdg_toplevel.set_parent), and both carry the menu entry's name as
// their app id. A click on the main window while the box is up then leaves
// the keyboard with the box, where Escape ends the program with status 0, as
// Cancel does. "Ausschalten" fails here, as its picture is missing.
//
// Weston's output is smaller than the main window, which so lies at its
// top-left corner, under the panel: there the pointer is over the window or
// the box wherever it goes, and the program, told of every move, says which.
void TestDesktops::errorBoxOnWayland()
{
    const MenuEntry entry = PackagedMenuEntry();
    QVERIFY(!entry.appId.isEmpty());
    XServer server;
    QVERIFY2(server.start({1280, 1024}), qPrintable(server.error()));
    Weston weston;
    QVERIFY2(weston.start(server.display(), false, {300, 400}), qPrintable(weston.error()));
    const UseDisplay outer(server.display());
    std::optional<WindowId> output;
    QTRY_VERIFY_WITH_TIMEOUT((output = WestonWindow()).has_value(), DefaultTimeout);
    QVERIFY2(focusWindow(*output), qPrintable(lastError()));

    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path(),
                         Environment({"DISPLAY", "QT_QPA_PLATFORM"},
                                     {"WAYLAND_DISPLAY=" + weston.socket(),
                                      "XDG_RUNTIME_DIR=" + weston.runtimeDirectory(),
                                      "XDG_SESSION_TYPE=wayland", "WAYLAND_DEBUG=client"})),
             qPrintable(lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(FindWaylandWindow(helmo.standardError(), MainTitle).hasKeyboard,
                              "the main window has the keyboard", DefaultTimeout);
    QVERIFY(Type("Tab"));
    QVERIFY(Type("Return"));
    QTRY_VERIFY2_WITH_TIMEOUT(FindWaylandWindow(helmo.standardError(), BoxTitle).hasKeyboard,
                              "the box has the keyboard", DefaultTimeout);

    // The pointer onto the main window's client area: near the top of the
    // output, or else near its bottom, as the box is too low to cover both.
    // Where the compositor puts the window varies, so a point may fall on
    // the window's title bar, which the toolkit draws in the window's surface
    // (TitleBar high): a press there moves the window, which is not what this
    // case is about, so such a point is passed over.
    constexpr qreal TitleBar = 30;
    const QString mainSurface = WaylandToplevels(helmo.standardError()).value(MainTitle).surface;
    QVERIFY(!mainSurface.isEmpty());
    bool onMain = false;
    for (const int y : {60, 95, 385, 340}) {
        const QPoint at(150, y);
        const qsizetype mark = helmo.standardError().size();
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                   QString::number(*output), QString::number(at.x()),
                                   QString::number(at.y())}) == 0);
        QTRY_VERIFY2_WITH_TIMEOUT(PointerMoved(helmo.standardError().mid(mark)),
                                  "the program is told where the pointer is", DefaultTimeout);
        const PointerPlace place = PointerAt(helmo.standardError());
        onMain = place.surface == mainSurface && place.at.y() >= TitleBar + 10;
        if (onMain)
            break;
    }
    QVERIFY2(onMain, "the pointer is over the main window");
    const qsizetype mark = helmo.standardError().size();
    QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("click"), QStringLiteral("1")}) == 0);
    QTRY_VERIFY2_WITH_TIMEOUT(ButtonPressed(helmo.standardError().mid(mark)),
                              "the main window is clicked", DefaultTimeout);

    // Where the keyboard went with the click, for the record.
    for (const QByteArray &line : helmo.standardError().mid(mark).split('\n')) {
        if (line.contains("] wl_keyboard@") && !line.contains(".modifiers("))
            qInfo("after the click: %s", line.trimmed().constData());
    }
    QVERIFY(Type("Escape"));
    if (!helmo.waitForFinished())
        QFAIL(("Escape did not end the program; its keyboard events:\n" +
               KeyboardEvents(helmo.standardError()))
                  .constData());
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);

    for (const QByteArray &line : helmo.standardError().split('\n')) {
        if (line.contains(".set_parent(") || line.contains(".set_app_id(") ||
            line.contains(".set_title("))
            qInfo("%s", line.trimmed().constData());
    }
    const QHash<QString, WaylandToplevel> toplevels = WaylandToplevels(helmo.standardError());
    QCOMPARE(toplevels.value(BoxTitle).parent, MainTitle);
    QCOMPARE(toplevels.value(MainTitle).parent, QString());
    QCOMPARE(toplevels.value(MainTitle).appId, entry.appId);
    QCOMPARE(toplevels.value(BoxTitle).appId, entry.appId);
}

// Under X11 the window's WM_CLASS names the class that the menu entry
// gives in StartupWMClass, by which a desktop matches the window to it.
void TestDesktops::wmClass()
{
    const MenuEntry entry = PackagedMenuEntry();
    QVERIFY(!entry.wmClass.isEmpty());
    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path()), qPrintable(lastError()));
    const std::optional<WindowId> main = helmo.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    // "instance", "class"
    const QString wmClass = WmClass(*main);
    QVERIFY2(wmClass.endsWith(", \"" + entry.wmClass + "\""), qPrintable(wmClass));
    QVERIFY2(closeWindow(*main), qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitCode(), 0);
}

void TestDesktops::desktopScale_data()
{
    QTest::addColumn<QByteArray>("resources");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("place");

    const QSize large(3840, 2160);
    const QPoint stored = Stored.topLeft();
    QTest::newRow("Xft.dpi 96") << QByteArray("Xft.dpi:\t96\n") << QStringList() << 1.0 << large
                                << stored;
    QTest::newRow("Xft.dpi 192") << QByteArray("Xft.dpi:\t192\n") << QStringList() << 2.0 << large
                                 << stored * 2;
    QTest::newRow("QT_SCALE_FACTOR 2")
        << QByteArray() << QStringList{"QT_SCALE_FACTOR=2"} << 2.0 << large << stored * 2;
    QTest::newRow("QT_SCREEN_SCALE_FACTORS 2")
        << QByteArray() << QStringList{"QT_SCREEN_SCALE_FACTORS=2"} << 2.0 << large << stored * 2;
    QTest::newRow("QT_FONT_DPI 192")
        << QByteArray() << QStringList{"QT_FONT_DPI=192"} << 2.0 << large << stored * 2;
    // 1920 x 1080 at scale 2 is 960 x 540 logical pixels, beside which the
    // stored place lies wholly: the window goes as near to it as it fits,
    // at x 960 - 313 (no window manager, so no frame).
    QTest::newRow("Xft.dpi 192, 1920 x 1080, moved in")
        << QByteArray("Xft.dpi:\t192\n") << QStringList() << 2.0 << QSize(1920, 1080)
        << QPoint(960 - 313, 104) * 2;
    // A fractional scale is passed through: the size is exact there, and
    // each picture pixel a block of one or two screen pixels each way.
    QTest::newRow("Xft.dpi 144") << QByteArray("Xft.dpi:\t144\n") << QStringList() << 1.5 << large
                                 << QPoint(1638, 156);
    QTest::newRow("Xft.dpi 120, QT_SCALE_FACTOR 1.4")
        << QByteArray("Xft.dpi:\t120\n") << QStringList{"QT_SCALE_FACTOR=1.4"} << 1.75 << large
        << QPoint(1911, 182);
    QTest::newRow("QT_SCALE_FACTOR 1.25") << QByteArray() << QStringList{"QT_SCALE_FACTOR=1.25"}
                                          << 1.25 << large << QPoint(1365, 130);
}

// The window at the scale that the desktop states: at a whole scale s the
// client area is 313s x 409s screen pixels at s times the stored place, and
// every screen pixel is as the reference painted here has it: each picture
// pixel, as djpeg decodes it, an s x s block, the lamp and the bevels at s
// times their size, the captions drawn at the screen's resolution. A click
// on "Ausschalten", whose picture is missing here, brings the error box, and
// Return on it goes back to the window.
void TestDesktops::desktopScale()
{
    QFETCH(QByteArray, resources);
    QFETCH(QStringList, set);
    QFETCH(double, scale);
    QFETCH(QSize, screen);
    QFETCH(QPoint, place);

    XServer server;
    QVERIFY2(server.start(screen), qPrintable(server.error()));
    if (!resources.isEmpty())
        QVERIFY(server.setResources(resources));
    const UseDisplay display(server.display());
    Program helmo;
    QVERIFY2(helmo.start(
                 HelmoProgram(), {}, m_dir.path(),
                 Environment({"QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}, set)),
             qPrintable(lastError()));
    const std::optional<WindowId> main = helmo.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    const std::optional<QRect> geometry = windowGeometry(*main);
    QVERIFY(geometry);
    QCOMPARE(geometry->size(), QSize(qRound(313 * scale), qRound(409 * scale)));
    QCOMPARE(geometry->topLeft(), place);
    const int whole = int(scale);
    if (whole != scale) {
        const QImage look = SettledImage(server, *geometry).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!look.isNull());
        const QString differs = CheckPictureBlocks(
            look, DecodeWithDjpeg(HELMO_SOURCE_DIR "/resources/initial.jpg"), scale);
        if (!differs.isEmpty()) {
            look.save(QDir::temp().filePath("helmo-scale.png"));
            QFAIL(qPrintable(differs +
                             " (the window is in the temporary folder as helmo-scale.png)"));
        }
    } else {
        const QImage look = SettledImage(server, *geometry).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!look.isNull());
        const QString differs =
            WindowLook::Check(look, WindowLook::AtStart(QApplication::palette()),
                              DecodeWithDjpeg(HELMO_SOURCE_DIR "/resources/initial.jpg"), whole);
        if (!differs.isEmpty()) {
            look.save(QDir::temp().filePath("helmo-scale.png"));
            QFAIL(qPrintable(differs +
                             " (the window is in the temporary folder as helmo-scale.png)"));
        }
        if (whole > 1) {
            for (const QRect &panel : WindowLook::Panels)
                QVERIFY(WindowLook::UnevenBlocks(look, panel.adjusted(1, 1, -1, -1), whole) > 20);
        }
        QVERIFY2(click(*main, QPoint(85, 172) * whole), qPrintable(lastError()));
        const std::optional<WindowId> box = helmo.waitForWindow(BoxTitle);
        QVERIFY2(box, qPrintable(lastError()));
        QVERIFY2(pressKey(*box, "Return"), qPrintable(lastError()));
        QVERIFY2(helmo.waitForNoWindow(BoxTitle), qPrintable(lastError()));
        QVERIFY(helmo.isRunning());
    }
    QVERIFY2(closeWindow(*main), qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitCode(), 0);
}

void TestDesktops::waylandScale_data()
{
    QTest::addColumn<int>("outputScale");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<double>("scale");

    QTest::newRow("Weston --scale=2") << 2 << QStringList() << 2.0;
    // Weston states whole output scales only; a fractional scale comes from
    // QT_SCALE_FACTOR, as on X11. Without the toolkit's title bar the
    // window's buffer is its client area.
    QTest::newRow("QT_SCALE_FACTOR 1.5")
        << 1 << QStringList{"QT_SCALE_FACTOR=1.5", "QT_WAYLAND_DISABLE_WINDOWDECORATION=1"} << 1.5;
    QTest::newRow("QT_SCALE_FACTOR 1.25")
        << 1 << QStringList{"QT_SCALE_FACTOR=1.25", "QT_WAYLAND_DISABLE_WINDOWDECORATION=1"}
        << 1.25;
    QTest::newRow("QT_SCALE_FACTOR 1.75")
        << 1 << QStringList{"QT_SCALE_FACTOR=1.75", "QT_WAYLAND_DISABLE_WINDOWDECORATION=1"}
        << 1.75;
}

// On Wayland the window follows the desktop's scale by the same rule as on
// X11. On Weston with --scale=2 the program draws its buffers at scale 2,
// and its client area, found in Weston's output by the picture's first row,
// is the same reference at scale 2. At a fractional scale s (1.25, 1.5,
// 1.75) the client area is round(313s) x round(409s), and each picture
// pixel, as djpeg decodes it, covers the screen pixels whose centres fall
// on it: one or two in each direction, never a blend.
void TestDesktops::waylandScale()
{
    QFETCH(int, outputScale);
    QFETCH(QStringList, set);
    QFETCH(double, scale);

    XServer server;
    QVERIFY2(server.start({1700, 1900}), qPrintable(server.error()));
    Weston weston;
    QVERIFY2(weston.start(server.display(), false, {800, 900}, outputScale),
             qPrintable(weston.error()));
    const UseDisplay outer(server.display());
    std::optional<WindowId> output;
    QTRY_VERIFY_WITH_TIMEOUT((output = WestonWindow()).has_value(), DefaultTimeout);

    set << "WAYLAND_DISPLAY=" + weston.socket() << "XDG_RUNTIME_DIR=" + weston.runtimeDirectory()
        << "WAYLAND_DEBUG=client";
    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path(),
                         Environment({"DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                      "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                                      "QT_WAYLAND_DISABLE_WINDOWDECORATION"},
                                     set)),
             qPrintable(lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(FindWaylandWindow(helmo.standardError(), MainTitle).onOutput,
                              "the main window is on Weston's output", DefaultTimeout);
    QVERIFY(helmo.standardError().contains(
        QStringLiteral(".set_buffer_scale(%1)").arg(outputScale).toLatin1()));
    const int whole = int(scale);
    if (whole != scale) {
        const QString surface = WaylandToplevels(helmo.standardError()).value(MainTitle).surface;
        QCOMPARE(AttachedBufferSize(helmo.standardError(), surface),
                 QSize(qRound(313 * scale), qRound(409 * scale)));
    }

    const std::optional<QRect> area = windowGeometry(*output);
    QVERIFY(area);
    const QImage picture = DecodeWithDjpeg(HELMO_SOURCE_DIR "/resources/initial.jpg");
    const WindowLook::Colours colours = WindowLook::AtStart(QApplication::palette());
    // The client area's top-left corner: where the picture's first row
    // starts, less the picture's place.
    const auto find = [&](const QImage &shot) -> std::optional<QPoint> {
        const int run = qRound(40 * scale);
        for (int y = 0; y + 1 < shot.height(); ++y) {
            for (int x = 0; x + run < shot.width(); ++x) {
                bool match = true;
                for (int i = 0; match && i < run; ++i)
                    match = (shot.pixel(x + i, y) & 0xFFFFFF) ==
                            (picture.pixel(PictureSource(i, scale), 0) & 0xFFFFFF);
                if (match)
                    return QPoint(x, y) - PictureCorner(scale);
            }
        }
        return std::nullopt;
    };
    const QSize client(qRound(WindowLook::Client.width() * scale),
                       qRound(WindowLook::Client.height() * scale));
    QString differs = QStringLiteral("the picture's first row is nowhere on Weston's output");
    QImage look;
    // The window may still be painting.
    for (int tries = 0; tries < 50 && !differs.isEmpty(); ++tries) {
        QTest::qWait(100);
        const QImage shot = server.grab(*area).convertToFormat(QImage::Format_RGB32);
        const std::optional<QPoint> corner = find(shot);
        if (!corner)
            continue;
        look = shot.copy(QRect(*corner, client));
        differs = whole == scale ? WindowLook::Check(look, colours, picture, whole)
                                 : CheckPictureBlocks(look, picture, scale);
    }
    if (!differs.isEmpty()) {
        look.save(QDir::temp().filePath("helmo-wayland-scale.png"));
        QFAIL(qPrintable(differs + " (in the temporary folder as helmo-wayland-scale.png)"));
    }
    if (whole == scale) {
        for (const QRect &panel : WindowLook::Panels)
            QVERIFY(WindowLook::UnevenBlocks(look, panel.adjusted(1, 1, -1, -1), whole) > 20);
    }
    helmo.kill();
}

void TestDesktops::waylandSession_data()
{
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<bool>("onX");

    const QStringList session{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-helmo-test"};
    QTest::newRow("Wayland session, DISPLAY set")
        << QStringList{"QT_QPA_PLATFORM"} << session << true;
    QTest::newRow("platform chosen by the user")
        << QStringList{} << session + QStringList{"QT_QPA_PLATFORM=offscreen"} << false;
}

// On a Wayland session with an X server at hand the program uses X11, where
// its stored position holds, without trying Wayland first; a
// platform that the user chose holds.
void TestDesktops::waylandSession()
{
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    QFETCH(bool, onX);

    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path(), Environment(unset, set)),
             qPrintable(lastError()));
    if (onX) {
        const std::optional<WindowId> main = helmo.waitForWindow(MainTitle);
        QVERIFY2(main, qPrintable(lastError()));
        QCOMPARE(windowGeometry(*main), Stored);
        QVERIFY2(closeWindow(*main), qPrintable(lastError()));
        QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
        QCOMPARE(helmo.exitCode(), 0);
        const QByteArray errors = helmo.standardError();
        QVERIFY2(!errors.contains("wayland"), errors.constData());
    } else {
        // The chosen platform is up, and the X11 one was never loaded: no
        // window can come on the X server.
        QTRY_VERIFY_WITH_TIMEOUT(MappedLibraries(helmo.pid()).contains("libqoffscreen.so"),
                                 DefaultTimeout);
        QVERIFY(!MappedLibraries(helmo.pid()).contains("libqxcb.so"));
        QVERIFY(helmo.isRunning());
        helmo.kill();
    }
}

void TestDesktops::waylandWithoutX_data()
{
    QTest::addColumn<bool>("headless");
    QTest::addColumn<QString>("sessionType");

    QTest::newRow("headless Weston") << true << QString();
    QTest::newRow("headless Weston, Wayland session") << true << QStringLiteral("wayland");
    QTest::newRow("Weston with a keyboard") << false << QStringLiteral("wayland");
}

// On a Wayland session without an X server the program shows its window on
// Wayland, where the compositor places it, and takes the keyboard there:
// Tab, Tab, Return clicks "Ende" and the program ends with status 0. When the
// compositor goes away the program ends with status 1, as when it loses its
// X server.
void TestDesktops::waylandWithoutX()
{
    QFETCH(bool, headless);
    QFETCH(QString, sessionType);

    // Weston shows its output on an X server of the test's own, whose
    // keyboard is its seat; the program itself gets no X display.
    XServer server;
    if (!headless)
        QVERIFY2(server.start({1280, 1024}), qPrintable(server.error()));
    Weston weston;
    QVERIFY2(weston.start(headless ? QString() : server.display()), qPrintable(weston.error()));
    // Weston's window takes the X keyboard before the program comes: a
    // focus change after it would take Weston's keyboard focus away.
    if (!headless) {
        const UseDisplay outer(server.display());
        std::optional<WindowId> output;
        QTRY_VERIFY_WITH_TIMEOUT((output = WestonWindow()).has_value(), DefaultTimeout);
        QVERIFY2(focusWindow(*output), qPrintable(lastError()));
    }

    QStringList set{"WAYLAND_DISPLAY=" + weston.socket(),
                    "XDG_RUNTIME_DIR=" + weston.runtimeDirectory(), "WAYLAND_DEBUG=client"};
    if (!sessionType.isEmpty())
        set << "XDG_SESSION_TYPE=" + sessionType;
    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path(),
                         Environment({"DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}, set)),
             qPrintable(lastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(FindWaylandWindow(helmo.standardError(), MainTitle).onOutput,
                              "the main window is on Weston's output", DefaultTimeout);

    if (headless) {
        weston.stop();
        QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
        QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helmo.exitCode(), 1);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(FindWaylandWindow(helmo.standardError(), MainTitle).hasKeyboard,
                                  "the main window has the keyboard", DefaultTimeout);
        const UseDisplay outer(server.display());
        QVERIFY(Type("Tab"));
        QVERIFY(Type("Tab"));
        QVERIFY(Type("Return"));
        if (!helmo.waitForFinished())
            QFAIL(("the program did not end; its keyboard events:\n" +
                   KeyboardEvents(helmo.standardError()))
                      .constData());
        QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helmo.exitCode(), 0);
    }
    const QByteArray errors = helmo.standardError();
    QVERIFY2(!errors.contains("no X display"), errors.constData());
}

void TestDesktops::noDisplay_data()
{
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QByteArray>("line");

    const QStringList displays{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QTest::newRow("no display at all")
        << displays << QStringList{}
        << QByteArray("helmo: no X display to show the window on: DISPLAY is not set\n");
    QTest::newRow("Wayland session without an X server")
        << displays << QStringList{"XDG_SESSION_TYPE=wayland"}
        << QByteArray("helmo: no X display to show the window on: DISPLAY is not set\n");
    QTest::newRow("Wayland display that nothing serves")
        << displays
        << QStringList{"WAYLAND_DISPLAY=wayland-helmo-none", "XDG_RUNTIME_DIR=" + m_dir.path()}
        << QByteArray("helmo: no X display to show the window on: DISPLAY is not set, and the "
                      "Wayland display \"wayland-helmo-none\" cannot be used\n");
    QTest::newRow("X server not reachable")
        << displays << QStringList{"DISPLAY=:65000"}
        << QByteArray("helmo: cannot connect to the X display \":65000\"\n");
    QTest::newRow("platform not installed")
        << displays << QStringList{"QT_QPA_PLATFORM=nosuchplatform"}
        << QByteArray("helmo: cannot start the display platform \"nosuchplatform\" named in "
                      "QT_QPA_PLATFORM\n");
}

// Without a display the program says in one line what is missing and ends
// with status 1, without aborting.
void TestDesktops::noDisplay()
{
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    QFETCH(QByteArray, line);

    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path(), Environment(unset, set)),
             qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 1);
    QCOMPARE(helmo.standardError(), line);
    QCOMPARE(helmo.standardOutput(), QByteArray());
}

void TestDesktops::placement_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("position");

    QTest::newRow("1920x1080: stored place") << QSize(1920, 1080) << Stored.topLeft();
    QTest::newRow("1280x1024: partly on the screen, stored place")
        << QSize(1280, 1024) << Stored.topLeft();
    QTest::newRow("1100x120: a corner on the screen, stored place")
        << QSize(1100, 120) << Stored.topLeft();
    QTest::newRow("1024x768: wholly outside, moved in") << QSize(1024, 768) << QPoint(711, 104);
    QTest::newRow("1000x100: wholly outside, moved in, taller than the screen")
        << QSize(1000, 100) << QPoint(687, 0);
}

// The stored position holds wherever the window lies partly on the screen; a
// window that would lie wholly outside goes onto the screen, keeping its size.
void TestDesktops::placement()
{
    QFETCH(QSize, screen);
    QFETCH(QPoint, position);

    XServer server;
    QVERIFY2(server.start(screen), qPrintable(server.error()));
    const UseDisplay display(server.display());
    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path()), qPrintable(lastError()));
    const std::optional<WindowId> main = helmo.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    QCOMPARE(windowGeometry(*main), QRect(position, Stored.size()));
    QVERIFY2(closeWindow(*main), qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitCode(), 0);
}

void TestDesktops::framePlacement_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QList<QRect>>("monitors");
    // The monitor that the frame lies on wholly, or an empty one where the
    // stored position holds.
    QTest::addColumn<QRect>("movedOnto");

    QTest::newRow("1920x1080: stored place") << QSize(1920, 1080) << QList<QRect>{} << QRect();
    QTest::newRow("1280x720: partly on the screen, stored place")
        << QSize(1280, 720) << QList<QRect>{} << QRect();
    QTest::newRow("1024x768: wholly outside, moved in")
        << QSize(1024, 768) << QList<QRect>{} << QRect(0, 0, 1024, 768);
    QTest::newRow("two monitors side by side, stored place on the right one")
        << QSize(2048, 768) << QList<QRect>{{0, 0, 1024, 768}, {1024, 0, 1024, 768}} << QRect();
    QTest::newRow("two monitors, wholly outside both, moved onto the nearer lower one")
        << QSize(1024, 1248) << QList<QRect>{{0, 0, 640, 480}, {0, 480, 1024, 768}}
        << QRect(0, 480, 1024, 768);
}

// Under a window manager that frames the window, the stored position places
// the frame's top-left corner (NorthWest gravity). A window that would lie
// wholly outside every monitor goes onto the nearest one: its whole frame
// lies there, as near to the stored place as it fits, and its size is kept.
void TestDesktops::framePlacement()
{
    QFETCH(QSize, screen);
    QFETCH(QList<QRect>, monitors);
    QFETCH(QRect, movedOnto);

    XServer server;
    QVERIFY2(server.start(screen), qPrintable(server.error()));
    if (!monitors.isEmpty())
        QVERIFY2(server.setMonitors(monitors), qPrintable(server.error()));
    QVERIFY2(server.startWindowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}),
             qPrintable(server.error()));
    const UseDisplay display(server.display());
    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path()), qPrintable(lastError()));
    const std::optional<WindowId> main = helmo.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    QCOMPARE(server.gravity(*main), std::optional<int>(NorthWestGravity));

    // The frame's size, once the window manager has framed the window.
    QTRY_VERIFY_WITH_TIMEOUT(server.frameGeometry(*main), DefaultTimeout);
    const QSize frame = server.frameGeometry(*main)->size();
    QPoint expected = Stored.topLeft();
    if (!movedOnto.isEmpty()) {
        expected.setX(std::min(expected.x(), movedOnto.right() + 1 - frame.width()));
        expected.setY(std::max(movedOnto.top(),
                               std::min(expected.y(), movedOnto.bottom() + 1 - frame.height())));
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.frameGeometry(*main), std::optional<QRect>({expected, frame}),
                              DefaultTimeout);
    if (!movedOnto.isEmpty())
        QVERIFY(movedOnto.contains(*server.frameGeometry(*main)));
    QCOMPARE(windowGeometry(*main)->size(), Stored.size());

    QVERIFY2(closeWindow(*main), qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

QTEST_MAIN(TestDesktops)

#include "tst_desktops.moc"
