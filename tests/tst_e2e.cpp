#include "support/lampwindow.h"
#include "support/pictures.h"
#include "support/program.h"
#include "support/windowlook.h"
#include "xsession.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace XSession;

namespace {

const QColor kYellow(255, 255, 0), kNavy(0, 0, 128), kCream(255, 251, 240), kGray(128, 128, 128);
const QColor kBlack(0, 0, 0), kWhite(255, 255, 255);

// Whether some pixel of an area of the window is the colour, within a
// rounding step in each channel: text is drawn with smoothed edges, its
// strokes hold the colour itself. White and cream are told apart.
bool ShowsColour(WindowId window, const QRect &area, const QColor &colour)
{
    const std::optional<QRect> geometry = windowGeometry(window);
    if (!geometry)
        return false;
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, geometry->x() + area.x(), geometry->y() + area.y(),
                                         area.width(), area.height())
                            .toImage();
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor seen(shot.pixel(x, y));
            if (qAbs(seen.red() - colour.red()) <= 4 && qAbs(seen.green() - colour.green()) <= 4 &&
                qAbs(seen.blue() - colour.blue()) <= 4)
                return true;
        }
    }
    return false;
}

bool Xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// The window's state as far as a person sees it.
struct Look
{
    QColor background;
    QColor lamp;
    QColor text;
    QString picture;
};

} // namespace

// Checks the look and ends the test at the first difference.
#define CHECK_LOOK(...)                                                                            \
    do {                                                                                           \
        CheckLook(__VA_ARGS__);                                                                    \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void startAndReturn();
    void scenes();
    void keysWithModifiers();
    void missingPicture();

private:
    bool
    StartHelmo(Program &helmo,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    void CheckLook(WindowId window, const Look &look);

    QTemporaryDir m_dir;
    WindowId m_window = 0;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Each test runs the program in a folder of its own with a fresh copy of the
// pictures.
void TestEndToEnd::init()
{
    QVERIFY(CopyScenePictures(m_dir.path()));
}

bool TestEndToEnd::StartHelmo(Program &helmo, const QProcessEnvironment &environment)
{
    const std::optional<WindowId> window =
        helmo.startWithWindow(HelmoProgram(), {}, m_dir.path(), "Helmo", environment);
    m_window = window.value_or(0);
    return window.has_value();
}

void TestEndToEnd::CheckLook(WindowId window, const Look &look)
{
    QTRY_COMPARE(screenPixel(window, {5, 5}), look.background);
    QCOMPARE(screenPixel(window, {48, 40}), look.background);  // corner of the lamp's square
    QCOMPARE(screenPixel(window, {42, 280}), look.background); // face of the panel Lampe
    QCOMPARE(screenPixel(window, {80, 72}), look.lamp);
    QCOMPARE(screenPixel(window, {80 - 30, 72}), kBlack);
    const QImage picture = DecodeFile(look.picture);
    QVERIFY(!picture.isNull());
    for (const QPoint &at : {QPoint(0, 0), QPoint(80, 120), QPoint(164, 188)})
        QCOMPARE(screenPixel(window, QPoint(128, 16) + at), QColor(picture.pixel(at)));
    QVERIFY2(ShowsColour(window, LampWindow::LampText, look.text), "the status text in its colour");
}

// The window as it first shows, at its stored place and size, every pixel
// as the reference painted here has it; Return right after the start
// switches the lamp on, and Ende ends the program.
void TestEndToEnd::startAndReturn()
{
    Program helmo;
    QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));

    QCOMPARE(windowGeometry(m_window), QRect(1092, 104, 313, 409));
    // The window may be mapped before it has painted.
    const QColor window = QApplication::palette().color(QPalette::Window);
    QTRY_COMPARE(screenPixel(m_window, {5, 5}), window);
    const WindowLook::Colours colours = WindowLook::AtStart(QApplication::palette());
    const QImage picture = DecodeWithDjpeg(HELMO_SOURCE_DIR "/resources/initial.jpg");
    QString differs;
    // The first paint may come in parts.
    QTRY_VERIFY2((differs = WindowLook::Check(QGuiApplication::primaryScreen()
                                                  ->grabWindow(0, 1092, 104, 313, 409)
                                                  .toImage()
                                                  .convertToFormat(QImage::Format_RGB32),
                                              colours, picture, 1))
                     .isEmpty(),
                 qPrintable(differs));
    QCOMPARE(screenPixel(m_window, {80, 72}), kWhite);
    QCOMPARE(screenPixel(m_window, {50, 72}), kBlack);
    QCOMPARE(screenPixel(m_window, {48, 40}), window);
    QCOMPARE(screenPixel(m_window, {40, 296}), window);
    const QImage initial = DecodeFile(HELMO_SOURCE_DIR "/resources/initial.jpg");
    QCOMPARE(screenPixel(m_window, {128, 16}), QColor(initial.pixel(0, 0)));
    QCOMPARE(screenPixel(m_window, {292, 16}), QColor(initial.pixel(164, 0)));
    QCOMPARE(screenPixel(m_window, {293, 16}), window);
    QCOMPARE(screenPixel(m_window, {200, 205}), window);

    QVERIFY2(pressKey(m_window, "Return"), qPrintable(lastError()));
    CHECK_LOOK(m_window, {kYellow, kCream, kBlack, m_dir.filePath("Bilder/See_rot.jpg")});

    QVERIFY2(click(m_window, LampWindow::Ende), qPrintable(lastError()));
    QVERIFY(helmo.waitForFinished());
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

// The three scenes by mouse and keyboard, as the screen shows them.
void TestEndToEnd::scenes()
{
    Program helmo;
    QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));
    const QString red = m_dir.filePath("Bilder/See_rot.jpg");
    const QString blue = m_dir.filePath("Bilder/See_blau.jpg");
    const QString yellow = m_dir.filePath("Bilder/See_gelb.jpg");

    QVERIFY(click(m_window, LampWindow::Einschalten));
    CHECK_LOOK(m_window, {kYellow, kCream, kBlack, red});

    // The click gave "Einschalten" the focus; Tab moves it on.
    QVERIFY(pressKey(m_window, "Tab"));
    QVERIFY(pressKey(m_window, "Return"));
    CHECK_LOOK(m_window, {kNavy, kGray, kCream, blue});

    // The right button on the panel's caption.
    QVERIFY(click(m_window, {172, 281}, 3));
    CHECK_LOOK(m_window, {kYellow, kGray, kBlack, yellow});

    // A press that is released far from the panel: the scene shows from the
    // press on.
    QVERIFY(click(m_window, LampWindow::Ausschalten));
    CHECK_LOOK(m_window, {kNavy, kGray, kCream, blue});
    QVERIFY(Xdotool(
        {"mousemove", "--window", QString::number(m_window), "150", "281", "mousedown", "1"}));
    CHECK_LOOK(m_window, {kYellow, kGray, kBlack, yellow});
    QVERIFY(Xdotool(
        {"mousemove", "--window", QString::number(m_window), "150", "100", "mouseup", "1"}));
    CHECK_LOOK(m_window, {kYellow, kGray, kBlack, yellow});

    QVERIFY(closeWindow(m_window));
    QVERIFY(helmo.waitForFinished());
    QCOMPARE(helmo.exitCode(), 0);
}

// Keys that the window's navigation leaves alone, typed in the X server, are
// the focused button's own: an arrow key with a modifier moves the focus from
// button to button, and Return with a modifier clicks the focused button.
void TestEndToEnd::keysWithModifiers()
{
    Program helmo;
    QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));

    QVERIFY2(pressKey(m_window, "ctrl+Right"), qPrintable(lastError()));
    QVERIFY(pressKey(m_window, "shift+Return"));
    CHECK_LOOK(m_window, {kNavy, kGray, kCream, m_dir.filePath("Bilder/See_blau.jpg")});

    QVERIFY(pressKey(m_window, "alt+Left"));
    QVERIFY(pressKey(m_window, "ctrl+Return"));
    CHECK_LOOK(m_window, {kYellow, kCream, kBlack, m_dir.filePath("Bilder/See_rot.jpg")});

    QVERIFY(closeWindow(m_window));
    QVERIFY(helmo.waitForFinished());
    QCOMPARE(helmo.exitCode(), 0);
}

// A missing picture stops its scene at the picture step and shows the error
// box; OK goes on, Cancel ends the program with status 0.
void TestEndToEnd::missingPicture()
{
    Program helmo;
    QVERIFY2(StartHelmo(helmo), qPrintable(lastError()));
    const QString red = m_dir.filePath("Bilder/See_rot.jpg");
    const QString blue = m_dir.filePath("Bilder/See_blau.jpg");

    QVERIFY(click(m_window, LampWindow::Ausschalten));
    CHECK_LOOK(m_window, {kNavy, kGray, kCream, blue});
    const QByteArray redBytes = [&] {
        QFile file(red);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(QFile::remove(red));

    QVERIFY(click(m_window, LampWindow::Einschalten));
    const std::optional<WindowId> box = helmo.waitForWindow("helmo");
    QVERIFY2(box, qPrintable(lastError()));
    QVERIFY(isTopLevel(*box));
    // Lamp and background are the new scene's; the texts keep their cream and
    // the previous picture stays.
    CHECK_LOOK(m_window, {kYellow, kCream, kCream, blue});

    QVERIFY(pressKey(*box, "Return"));
    QVERIFY(helmo.waitForNoWindow("helmo"));
    QVERIFY(helmo.isRunning());
    {
        QFile file(red);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(redBytes), redBytes.size());
    }
    QVERIFY(click(m_window, LampWindow::Einschalten));
    CHECK_LOOK(m_window, {kYellow, kCream, kBlack, red});

    QVERIFY(QFile::remove(blue));
    QVERIFY(click(m_window, LampWindow::Ausschalten));
    const std::optional<WindowId> second = helmo.waitForWindow("helmo");
    QVERIFY2(second, qPrintable(lastError()));
    QVERIFY(pressKey(*second, "Escape"));
    QVERIFY(helmo.waitForFinished());
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
