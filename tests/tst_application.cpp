#include "app/tapplication.h"
#include "base/exception.h"
#include "controls/tbutton.h"
#include "controls/tform.h"
#include "controls/tformreader.h"
#include "support/boxanswerer.h"
#include "support/boxtext.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

using namespace std::string_view_literals;

namespace {

// A window whose construction fails; it records what its reference held while
// it was being built.
class FailingForm : public TForm
{
public:
    FailingForm();
};

FailingForm *g_failing = nullptr;
bool g_referenceWasSet = false;

FailingForm::FailingForm()
{
    g_referenceWasSet = g_failing == this;
    throw Exception(QStringLiteral("Construction failed"));
}

class PlainForm : public TForm
{
public:
    PlainForm()
    {
        static const TStoredForm description = {
            "TPlainForm",
            "PlainForm",
            {{"Caption", "Plain"sv}, {"ClientWidth", 200}, {"ClientHeight", 100}},
            {{"TButton", "BtOk", {{"Left", 10}, {"Top", 10}, {"Width", 80}, {"Height", 25}}}},
        };
        ReadDescription(*this, description);
    }
};

PlainForm *g_main = nullptr;

// Runs the step from the program's own event loop once no error box is up: a
// failure that came while the box is up would end the program. The box goes
// when its loop has ended, and the step is queued from there.
void WhenNoBox(const std::function<void()> &step)
{
    QMetaObject::invokeMethod(
        g_main,
        [step] {
            if (QWidget *box = QApplication::activeModalWidget())
                QObject::connect(
                    box, &QObject::destroyed, g_main, [step] { WhenNoBox(step); },
                    Qt::QueuedConnection);
            else
                step();
        },
        Qt::QueuedConnection);
}

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedConstruction();
    void failuresInTheLoop_data();
    void failuresInTheLoop();
    void errorBoxLook();
};

void TestApplication::initTestCase()
{
    Application->CreateForm(g_main);
    QVERIFY(g_main);
    QCOMPARE(Application->MainForm(), g_main);
    // Created hidden; Run shows it.
    QVERIFY(!g_main->isVisible());
}

void TestApplication::failedConstruction()
{
    QVERIFY_THROWS_EXCEPTION(Exception, Application->CreateForm(g_failing));
    QVERIFY(g_referenceWasSet);
    QVERIFY(g_failing == nullptr);
    QCOMPARE(Application->MainForm(), g_main);
}

void TestApplication::failuresInTheLoop_data()
{
    using Raise = std::function<void()>;
    QTest::addColumn<QList<Raise>>("failures");
    QTest::addColumn<QStringList>("boxes");

    const Raise first = [] { throw Exception(QStringLiteral("First failure")); };
    const Raise second = [] { throw EFOpenError(QStringLiteral("Unable to open file \"x.jpg\"")); };
    const Raise abort = [] { throw EAbort(QStringLiteral("Not shown")); };
    const Raise foreign = [] { throw std::runtime_error("Out of range"); };

    QTest::newRow("each failure shows the box again")
        << QList<Raise>{first, second}
        << QStringList{ShownBoxText("First failure."),
                       ShownBoxText("Unable to open file \"x.jpg\".")};
    QTest::newRow("an abort is silent")
        << QList<Raise>{abort, first} << QStringList{ShownBoxText("First failure.")};
    QTest::newRow("a library failure shows its message")
        << QList<Raise>{foreign} << QStringList{ShownBoxText("Out of range.")};
}

// Handlers that fail leave the loop running; each failure is reported in the
// box, and Close ends the loop, with the window still on screen.
void TestApplication::failuresInTheLoop()
{
    using Raise = std::function<void()>;
    QFETCH(QList<Raise>, failures);
    QFETCH(QStringList, boxes);

    BoxAnswerer answerer;
    bool shownInLoop = false;
    bool visibleAfterClose = false;
    // Each failure comes once the box of the one before has been answered,
    // and at last the window is closed.
    std::function<void(qsizetype)> from;
    from = [&](qsizetype next) {
        WhenNoBox([&, next] {
            if (next == failures.size()) {
                g_main->Close();
                visibleAfterClose = g_main->isVisible();
                return;
            }
            from(next + 1);
            failures[next]();
        });
    };
    QTimer::singleShot(0, g_main, [&] {
        shownInLoop = g_main->isVisible();
        from(0);
    });

    Application->Initialize();
    Application->Run();

    QVERIFY(Application->Terminated());
    QVERIFY(shownInLoop);
    QVERIFY(visibleAfterClose);
    QCOMPARE(answerer.texts, boxes);
}

void TestApplication::errorBoxLook()
{
    QMessageBox *seen = nullptr;
    QStringList buttons;
    QString defaultButton, escapeButton;
    Qt::WindowModality modality = Qt::NonModal;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // What the box shows is recorded while it is up and checked once the loop
    // has ended: a check that failed inside the loop would leave the box up.
    bool parentless = false;
    QTimer::singleShot(0, g_main, [] { throw Exception(QStringLiteral("Look")); });
    // The box's keyboard accelerators work once it is the active window,
    // which it becomes a moment after it shows; its activation says when.
    OnBoxEvent activated(QEvent::WindowActivate, [&](QMessageBox *box) {
        if (seen)
            return;
        seen = box;
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text());
        defaultButton = box->defaultButton()->text();
        escapeButton = box->escapeButton()->text();
        modality = box->windowModality();
        icon = box->icon();
        parentless = !box->parentWidget();
        QTest::keyClick(box, Qt::Key_O, Qt::AltModifier);
        WhenNoBox([] { g_main->Close(); });
    });
    Application->Initialize();
    Application->Run();

    QVERIFY(seen);
    QVERIFY(parentless);
    QCOMPARE(buttons, (QStringList{"&OK", "Cancel"}));
    QCOMPARE(defaultButton, QStringLiteral("&OK"));
    QCOMPARE(escapeButton, QStringLiteral("Cancel"));
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(icon, QMessageBox::Critical);
}

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
