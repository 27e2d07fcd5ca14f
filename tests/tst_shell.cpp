// The application shell as a person meets it: a probe program on the shell
// runs in the X server, fails in the ways its first argument names, and is
// answered through its windows, the keyboard and the mouse. What counts is
// what one sees, the exit status and the standard output. The program itself
// shows what it says when it cannot start on a display.
#include "support/boxtext.h"
#include "support/environment.h"
#include "support/program.h"
#include "xsession.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace XSession;

namespace {

// The box is titled after the program file; the probe's window is "Probe".
const QString BoxTitle = QStringLiteral("shellprobe");
const QString MainTitle = QStringLiteral("Probe");
// The middle of the probe's button BtFail (20, 20, 120 x 30).
const QPoint FailButton(80, 35);
// How the probe writes its trace lines on standard error.
const QByteArray BoxLine = "box: ";
const QByteArray ClickLine = "clicked: BtFail";

// Goes on, and ends only when the main window is closed.
constexpr int GoesOn = -1;

enum class Answer { Return, Escape, ClickOk, ClickCancel, CloseBox };

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errorBox_data();
    void errorBox();
    void buttonOrder_data();
    void buttonOrder();
    void boxAgainAfterOk();
    void closeMainWindow();
    void silentAbort();
    void foreignObject();
    void failureBeforeInitialize();
    void failureWhileReporting();
    void startupMessages_data();
    void startupMessages();
    void displayOption();

private:
    static bool
    startProbe(Program &probe, const QString &scenario,
               QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    static QStringList visibleTitles(Program &probe);
    static QJsonObject box(Program &probe, int index);
    static QPoint buttonCentre(const QJsonObject &box, const QString &text);
    static void clickFail(Program &probe);
    static void closeAndExpectZero(Program &probe);
};

bool TestShell::startProbe(Program &probe, const QString &scenario, QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return probe.start(QStringLiteral(SHELLPROBE), {scenario}, QString(), environment);
}

// The titles of the probe's visible windows, sorted.
QStringList TestShell::visibleTitles(Program &probe)
{
    QStringList titles;
    for (WindowId window : visibleWindows(probe.pid()))
        titles.append(windowName(window));
    titles.sort();
    return titles;
}

// What the probe told about the index-th error box that came up.
QJsonObject TestShell::box(Program &probe, int index)
{
    const QList<QByteArray> boxes = probe.lines(QProcess::StandardError, BoxLine);
    return index < boxes.size() ? QJsonDocument::fromJson(boxes.at(index)).object() : QJsonObject();
}

QPoint TestShell::buttonCentre(const QJsonObject &box, const QString &text)
{
    for (const QJsonValue button : box.value("buttons").toArray()) {
        if (button["text"].toString() == text)
            return QPoint(button["x"].toInt(), button["y"].toInt());
    }
    return QPoint(-1, -1);
}

// Clicks BtFail and waits until its handler has run.
void TestShell::clickFail(Program &probe)
{
    const int clicks = probe.lines(QProcess::StandardError, ClickLine).size();
    const std::optional<WindowId> main = probe.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    QVERIFY2(click(*main, FailButton), qPrintable(lastError()));
    QVERIFY2(probe.waitForLines(QProcess::StandardError, ClickLine, clicks + 1),
             qPrintable(lastError()));
}

// Closes the main window through the window manager; the program ends with 0.
void TestShell::closeAndExpectZero(Program &probe)
{
    const std::optional<WindowId> main = probe.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    QVERIFY2(closeWindow(*main), qPrintable(lastError()));
    QVERIFY2(probe.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
}

void TestShell::initTestCase()
{
    // The suite stays connected to the X server for its whole run: a server
    // whose last client goes resets itself and refuses new clients meanwhile.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    for (const char *tool : {"xdotool", "xwininfo"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    QVERIFY(movePointerAway());
}

void TestShell::errorBox_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("windowsWithBox");
    QTest::addColumn<int>("exitCode");

    const QStringList boxOnly{BoxTitle};
    const QStringList both{MainTitle, BoxTitle};

    // An uncaught failure during start-up: the main window never shows.
    QTest::newRow("constructor fails, Return")
        << "construct-fails" << Answer::Return << "Construction failed" << boxOnly << 217;
    QTest::newRow("constructor fails, click OK")
        << "construct-fails" << Answer::ClickOk << "Construction failed" << boxOnly << 217;
    QTest::newRow("constructor fails, Escape")
        << "construct-fails" << Answer::Escape << "Construction failed" << boxOnly << 0;
    QTest::newRow("constructor fails, click Cancel")
        << "construct-fails" << Answer::ClickCancel << "Construction failed" << boxOnly << 0;
    QTest::newRow("constructor fails, close the box")
        << "construct-fails" << Answer::CloseBox << "Construction failed" << boxOnly << 0;

    // A failing create hook: after OK the start-up goes on.
    QTest::newRow("create hook fails, Return")
        << "create-hook-fails" << Answer::Return << "Create hook failed" << boxOnly << GoesOn;
    QTest::newRow("create hook fails, Escape")
        << "create-hook-fails" << Answer::Escape << "Create hook failed" << boxOnly << 0;
    QTest::newRow("create hook fails, close the box")
        << "create-hook-fails" << Answer::CloseBox << "Create hook failed" << boxOnly << 0;

    // A failing handler: after OK the loop goes on.
    QTest::newRow("handler fails, Return")
        << "handler-fails" << Answer::Return << "Handler failed" << both << GoesOn;
    QTest::newRow("handler fails, click OK")
        << "handler-fails" << Answer::ClickOk << "Handler failed" << both << GoesOn;
    QTest::newRow("handler fails, Escape")
        << "handler-fails" << Answer::Escape << "Handler failed" << both << 0;
    QTest::newRow("handler fails, click Cancel")
        << "handler-fails" << Answer::ClickCancel << "Handler failed" << both << 0;
    QTest::newRow("handler fails, close the box")
        << "handler-fails" << Answer::CloseBox << "Handler failed" << both << 0;
}

void TestShell::errorBox()
{
    QFETCH(QString, scenario);
    QFETCH(Answer, answer);
    QFETCH(QString, message);
    QFETCH(QStringList, windowsWithBox);
    QFETCH(int, exitCode);

    Program probe;
    QVERIFY2(startProbe(probe, scenario), qPrintable(lastError()));
    if (scenario.startsWith("handler-")) {
        clickFail(probe);
        if (QTest::currentTestFailed())
            return;
    }

    // The box: a top-level window of its own, with the program's name.
    const std::optional<WindowId> shown = probe.waitForWindow(BoxTitle);
    QVERIFY2(shown, qPrintable(lastError()));
    QVERIFY2(isTopLevel(*shown), qPrintable(lastError()));
    QCOMPARE(visibleTitles(probe), windowsWithBox);
    QVERIFY2(probe.waitForLines(QProcess::StandardError, BoxLine), qPrintable(lastError()));
    const QJsonObject described = box(probe, 0);
    QCOMPARE(described["title"].toString(), BoxTitle);
    QCOMPARE(described["text"].toString(), ShownBoxText(message));
    QVERIFY(described["critical"].toBool());
    QVERIFY(described["applicationModal"].toBool());
    QVERIFY(!described["hasParent"].toBool());
    QStringList buttons;
    for (const QJsonValue button : described["buttons"].toArray())
        buttons.append(button["text"].toString());
    QCOMPARE(buttons, QStringList({"&OK", "Cancel"}));
    QCOMPARE(described["default"].toString(), "&OK");
    QCOMPARE(described["escape"].toString(), "Cancel");

    switch (answer) {
    case Answer::Return:
        QVERIFY2(pressKey(*shown, "Return"), qPrintable(lastError()));
        break;
    case Answer::Escape:
        QVERIFY2(pressKey(*shown, "Escape"), qPrintable(lastError()));
        break;
    case Answer::ClickOk:
        QVERIFY2(click(*shown, buttonCentre(described, "&OK")), qPrintable(lastError()));
        break;
    case Answer::ClickCancel:
        QVERIFY2(click(*shown, buttonCentre(described, "Cancel")), qPrintable(lastError()));
        break;
    case Answer::CloseBox:
        QVERIFY2(closeWindow(*shown), qPrintable(lastError()));
        break;
    }

    if (exitCode == GoesOn) {
        QVERIFY2(probe.waitForNoWindow(BoxTitle), qPrintable(lastError()));
        closeAndExpectZero(probe);
    } else {
        QVERIFY2(probe.waitForFinished(), qPrintable(lastError()));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), exitCode);
    }
    QCOMPARE(probe.lines(QProcess::StandardError, BoxLine).size(), 1);
    QCOMPARE(probe.standardOutput(), QByteArray());
}

void TestShell::buttonOrder_data()
{
    QTest::addColumn<QString>("desktop");

    for (const char *desktop : {"GNOME", "XFCE", "MATE", "KDE", "X-Cinnamon:GNOME"})
        QTest::newRow(desktop) << QString::fromLatin1(desktop);
    QTest::newRow("unset") << QString();
}

// The desktop chooses the toolkit's theme and with it where a button box puts
// its buttons. The error box shows OK first on every desktop, and the button
// where OK stands is OK.
void TestShell::buttonOrder()
{
    QFETCH(QString, desktop);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (desktop.isEmpty())
        environment.remove("XDG_CURRENT_DESKTOP");
    else
        environment.insert("XDG_CURRENT_DESKTOP", desktop);
    Program probe;
    QVERIFY2(startProbe(probe, "handler-fails", environment), qPrintable(lastError()));
    clickFail(probe);
    if (QTest::currentTestFailed())
        return;
    const std::optional<WindowId> shown = probe.waitForWindow(BoxTitle);
    QVERIFY2(shown, qPrintable(lastError()));
    QVERIFY2(probe.waitForLines(QProcess::StandardError, BoxLine), qPrintable(lastError()));
    const QJsonObject described = box(probe, 0);
    const QPoint ok = buttonCentre(described, "&OK");
    const QPoint cancel = buttonCentre(described, "Cancel");
    QVERIFY2(ok.x() >= 0 && cancel.x() >= 0, "both buttons are there");
    QVERIFY2(ok.x() < cancel.x(), "OK stands left of Cancel");
    QCOMPARE(ok.y(), cancel.y());
    QCOMPARE(described["default"].toString(), "&OK");
    QCOMPARE(described["escape"].toString(), "Cancel");

    // A click on the left-hand button answers OK: the program goes on.
    QVERIFY2(click(*shown, ok), qPrintable(lastError()));
    QVERIFY2(probe.waitForNoWindow(BoxTitle), qPrintable(lastError()));
    closeAndExpectZero(probe);
}

// A failing handler stays abandoned, the loop goes on, and the next failure
// shows the box again.
void TestShell::boxAgainAfterOk()
{
    Program probe;
    QVERIFY2(startProbe(probe, "handler-fails"), qPrintable(lastError()));
    clickFail(probe);
    if (QTest::currentTestFailed())
        return;
    std::optional<WindowId> shown = probe.waitForWindow(BoxTitle);
    QVERIFY2(shown, qPrintable(lastError()));
    QVERIFY2(pressKey(*shown, "Return"), qPrintable(lastError()));
    QVERIFY2(probe.waitForNoWindow(BoxTitle), qPrintable(lastError()));

    clickFail(probe);
    if (QTest::currentTestFailed())
        return;
    shown = probe.waitForWindow(BoxTitle);
    QVERIFY2(shown, qPrintable(lastError()));
    QVERIFY2(probe.waitForLines(QProcess::StandardError, BoxLine, 2), qPrintable(lastError()));
    QCOMPARE(box(probe, 1)["text"].toString(), ShownBoxText("Handler failed"));
    QVERIFY2(pressKey(*shown, "Escape"), qPrintable(lastError()));

    QVERIFY2(probe.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.lines(QProcess::StandardError, BoxLine).size(), 2);
    QCOMPARE(probe.standardOutput(), QByteArray());
}

// The window manager's close command on the main window ends the program.
void TestShell::closeMainWindow()
{
    Program probe;
    QVERIFY2(startProbe(probe, "quiet"), qPrintable(lastError()));
    const std::optional<WindowId> main = probe.waitForWindow(MainTitle);
    QVERIFY2(main, qPrintable(lastError()));
    QVERIFY2(isTopLevel(*main), qPrintable(lastError()));
    const std::optional<QRect> geometry = windowGeometry(*main);
    QVERIFY2(geometry, qPrintable(lastError()));
    QCOMPARE(geometry->size(), QSize(200, 120));
    closeAndExpectZero(probe);
    QCOMPARE(probe.standardOutput(), QByteArray());
    QCOMPARE(probe.lines(QProcess::StandardError, BoxLine), QList<QByteArray>());
}

// A silent failure shows nothing and the loop goes on: a box would be modal
// and keep the second click from the button, so the second click's arrival
// proves that none came up.
void TestShell::silentAbort()
{
    Program probe;
    QVERIFY2(startProbe(probe, "handler-aborts"), qPrintable(lastError()));
    clickFail(probe);
    if (QTest::currentTestFailed())
        return;
    clickFail(probe);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!probe.findWindow(BoxTitle));
    closeAndExpectZero(probe);
    QCOMPARE(probe.lines(QProcess::StandardError, BoxLine), QList<QByteArray>());
    QCOMPARE(probe.standardOutput(), QByteArray());
}

// A raised object that is not a failure is reported on standard output, one
// line each time, without a box, and the loop goes on.
void TestShell::foreignObject()
{
    Program probe;
    QVERIFY2(startProbe(probe, "handler-throws-int"), qPrintable(lastError()));
    const QRegularExpression report(QStringLiteral("^exception at 0x[0-9a-f]{16}\\.$"));
    for (int clicks = 1; clicks <= 2; ++clicks) {
        clickFail(probe);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(probe.waitForLines(QProcess::StandardOutput, {}, clicks), qPrintable(lastError()));
    }
    closeAndExpectZero(probe);
    const QList<QByteArray> lines = probe.lines(QProcess::StandardOutput);
    QCOMPARE(lines.size(), 2);
    for (const QByteArray &line : lines)
        QVERIFY2(report.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    QVERIFY(probe.standardOutput().endsWith('\n'));
    QCOMPARE(probe.lines(QProcess::StandardError, BoxLine), QList<QByteArray>());
}

// Before Initialize no box can be shown: the report goes to standard output
// and the program ends by itself with 217.
void TestShell::failureBeforeInitialize()
{
    Program probe;
    QVERIFY2(startProbe(probe, "fail-before-initialize"), qPrintable(lastError()));
    QVERIFY2(probe.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 217);
    const QString output = QString::fromUtf8(probe.standardOutput());
    QVERIFY2(
        QRegularExpression(QStringLiteral("^exception at 0x[0-9a-f]{16}:\nStart-up failed\\.\n$"))
            .match(output)
            .hasMatch(),
        qPrintable(output));
    QCOMPARE(probe.lines(QProcess::StandardError, BoxLine), QList<QByteArray>());
}

// A timer fails while the box for the handler's failure is up: the program
// ends at once with 0, without an answer and without a second box.
void TestShell::failureWhileReporting()
{
    Program probe;
    QVERIFY2(startProbe(probe, "handler-fails-nested"), qPrintable(lastError()));
    clickFail(probe);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(probe.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    const QList<QByteArray> boxes = probe.lines(QProcess::StandardError, BoxLine);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(box(probe, 0)["text"].toString(), ShownBoxText("Handler failed"));
    QCOMPARE(probe.standardOutput(), QByteArray());
}

void TestShell::startupMessages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QByteArray>("line");

    // The suite's own X server is at hand through DISPLAY unless unset.
    const QStringList platform{"QT_QPA_PLATFORM"};
    const QStringList displays{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const QByteArray bogus =
        "helmo: cannot start the display platform \"bogus\" named by the option -platform\n";
    const QByteArray unreachable = "helmo: cannot connect to the X display \":65000\"\n";
    QTest::newRow("-platform bogus, X server at hand")
        << QStringList{"-platform", "bogus"} << platform << QStringList{} << bogus;
    QTest::newRow("--platform bogus, no display")
        << QStringList{"--platform", "bogus"} << displays << QStringList{} << bogus;
    QTest::newRow("-platform bogus over QT_QPA_PLATFORM=xcb")
        << QStringList{"-platform", "bogus"} << platform << QStringList{"QT_QPA_PLATFORM=xcb"}
        << bogus;
    QTest::newRow("-platform over QT_QPA_PLATFORM=bogus, nothing to reach")
        << QStringList{"-platform", "xcb", "-display", ":65000"} << displays
        << QStringList{"QT_QPA_PLATFORM=bogus"} << unreachable;
    QTest::newRow("-display that nothing serves, DISPLAY unset")
        << QStringList{"-display", ":65000"} << displays << QStringList{} << unreachable;
    QTest::newRow("-display that nothing serves, DISPLAY at hand")
        << QStringList{"-display", ":65000"} << platform << QStringList{} << unreachable;
    QTest::newRow("--display that nothing serves, a Wayland session")
        << QStringList{"--display", ":65000"} << displays
        << QStringList{"WAYLAND_DISPLAY=wayland-helmo-none"} << unreachable;
    QTest::newRow("a value that looks like -display")
        << QStringList{"-qwindowtitle", "-display", ":65000"} << displays << QStringList{}
        << QByteArray("helmo: no X display to show the window on: DISPLAY is not set\n");
}

// When the toolkit cannot start, the one line names what the command line
// named: the platform of the option -platform, the X display of the option
// -display; each wins over the environment, as it does in the toolkit.
void TestShell::startupMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    QFETCH(QByteArray, line);

    Program helmo;
    QVERIFY2(helmo.start(HelmoProgram(), arguments, QDir::tempPath(), Environment(unset, set)),
             qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 1);
    QCOMPARE(helmo.standardError(), line);
    QCOMPARE(helmo.standardOutput(), QByteArray());
}

// The option -display names the X display to show the window on, also where
// DISPLAY is unset and a Wayland session would otherwise be used.
void TestShell::displayOption()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    QVERIFY(!display.isEmpty());
    Program helmo;
    const std::optional<WindowId> main = helmo.startWithWindow(
        HelmoProgram(), {"-display", display}, QDir::tempPath(), QStringLiteral("Helmo"),
        Environment({"DISPLAY", "QT_QPA_PLATFORM"}, {"WAYLAND_DISPLAY=wayland-helmo-none"}));
    QVERIFY2(main, qPrintable(lastError() + helmo.standardError()));
    QVERIFY2(closeWindow(*main), qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(), qPrintable(lastError()));
    QCOMPARE(helmo.exitCode(), 0);
    QVERIFY2(!helmo.standardError().contains("helmo:"), helmo.standardError().constData());
}

QTEST_MAIN(TestShell)

#include "tst_shell.moc"
