// A failing handler loses no memory. The real program runs in the X server in
// a folder without Bilder/, so that every scene handler fails at its picture
// step; a person clicks the buttons, presses on the panel or presses Return,
// answers each error box with OK and at last clicks "Ende". Then the leak
// checker must have found nothing: in a sanitized build the program checks
// itself at its exit, otherwise it runs under valgrind. The checker judges the
// program's own process: what a process forked from it does on its way to
// another program (the D-Bus library's helper that starts a session bus
// where none is) is not the program's.
#include "support/lampwindow.h"
#include "support/program.h"
#include "xsession.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace XSession;

namespace {

// Programs run much slower under valgrind than on their own.
constexpr int Timeout = 120000;

using namespace LampWindow;

// One thing a person does that makes a handler fail: a key pressed on the
// window, or a mouse button clicked at a point of it.
struct Step
{
    QString key;
    QPoint at;
    int button = 1;
};

Step Click(QPoint at, int button = 1)
{
    return {QString(), at, button};
}

Step Key(const QString &key)
{
    return {key, QPoint(), 0};
}

// What the leak checker found lost: the lines of its report that say how
// much and where; empty when it found nothing.
QString LeakFound(const QByteArray &errors)
{
    const QString text = QString::fromLocal8Bit(errors);
#ifdef HELMO_SANITIZED
    static const QRegularExpression report(
        QStringLiteral("^(Direct leak|Indirect leak|    #[1-4] |SUMMARY).*$"),
        QRegularExpression::MultilineOption);
    if (!text.contains(QStringLiteral("LeakSanitizer")))
        return QString();
#else
    if (text.contains(QStringLiteral("All heap blocks were freed")))
        return QString();
    if (!text.contains(QStringLiteral("LEAK SUMMARY")))
        return QStringLiteral("valgrind gave no leak summary");
    static const QRegularExpression nothingLost(QStringLiteral(
        "definitely lost: 0 bytes in 0 blocks\\n.*indirectly lost: 0 bytes in 0 blocks\\n"));
    if (text.contains(nothingLost))
        return QString();
    static const QRegularExpression report(
        QStringLiteral("^.*(lost in loss record|definitely lost:|indirectly lost:).*$"),
        QRegularExpression::MultilineOption);
#endif
    QStringList lines;
    for (QRegularExpressionMatchIterator it = report.globalMatch(text); it.hasNext();)
        lines.append(it.next().captured());
    return lines.isEmpty() ? QStringLiteral("a leak") : lines.join(QLatin1Char('\n'));
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestHandlerLeaks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failingHandlers_data();
    void failingHandlers();

private:
    QTemporaryDir m_dir;
};

void TestHandlerLeaks::initTestCase()
{
    QVERIFY(m_dir.isValid());
#ifndef HELMO_SANITIZED
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
        QFAIL("valgrind is not installed");
#endif
}

void TestHandlerLeaks::failingHandlers_data()
{
    QTest::addColumn<QList<Step>>("steps");

    QTest::newRow("clicks") << QList<Step>{Click(Einschalten), Click(Ausschalten),
                                           Click(Einschalten)};
    QTest::newRow("panel presses")
        << QList<Step>{Click(Lampe, 1), Click(Lampe, 2), Click(Lampe, 3)};
    // At the start "Einschalten" has the focus.
    const QString enter = QStringLiteral("Return");
    QTest::newRow("Return on a button") << QList<Step>{Key(enter), Key(enter), Key(enter)};
}

void TestHandlerLeaks::failingHandlers()
{
    QFETCH(const QList<Step>, steps);

    Program helmo;
#ifdef HELMO_SANITIZED
    QVERIFY2(helmo.start(HelmoProgram(), {}, m_dir.path()), qPrintable(lastError()));
#else
    QVERIFY2(
        helmo.start(QStringLiteral("valgrind"),
                    {QStringLiteral("--leak-check=full"),
                     QStringLiteral("--child-silent-after-fork=yes"),
                     QStringLiteral("--show-leak-kinds=definite,indirect"),
                     QStringLiteral("--suppressions=" HELMO_VALGRIND_SUPPRESSIONS), HelmoProgram()},
                    m_dir.path()),
        qPrintable(lastError()));
#endif
    const std::optional<WindowId> window = helmo.waitForWindow(QStringLiteral("Helmo"), Timeout);
    QVERIFY2(window, qPrintable(lastError()));

    for (const Step &step : steps) {
        if (step.key.isEmpty())
            QVERIFY2(click(*window, step.at, step.button), qPrintable(lastError()));
        else
            QVERIFY2(pressKey(*window, step.key), qPrintable(lastError()));
        const std::optional<WindowId> box = helmo.waitForWindow(QStringLiteral("helmo"), Timeout);
        QVERIFY2(box, qPrintable(lastError()));
        QVERIFY2(pressKey(*box, QStringLiteral("Return")), qPrintable(lastError()));
        QVERIFY2(helmo.waitForNoWindow(QStringLiteral("helmo"), Timeout), qPrintable(lastError()));
    }

    QVERIFY2(click(*window, Ende), qPrintable(lastError()));
    QVERIFY2(helmo.waitForFinished(Timeout), qPrintable(lastError()));
    const QString leak = LeakFound(helmo.standardError());
    if (!leak.isEmpty())
        qWarning().noquote() << helmo.standardError();
    QVERIFY2(leak.isEmpty(), qPrintable(leak));
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

QTEST_MAIN(TestHandlerLeaks)
#include "tst_handlerleaks.moc"
