/*
 * Runs a lamp window through its scenes "on", "off" and "day" and compares captions, colours,
 * picture and screen pixels with expected values. SceneOf holds the look of each finished scene;
 * Run and Call trigger the scenes, and mouse and key tests reach them through events. Pictures are
 * opened by relative name, so the process must stay in the temporary directory that initTestCase
 * enters. init refills that directory, which lets tests delete or swap pictures without affecting
 * the next one.
 */
#include "app/tapplication.h"
#include "base/exception.h"
#include "graphics/tjpegimage.h"
#include "support/pictures.h"
#include "support/scenewindow.h"
#include "support/windowlook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The picture the view shows; a null image for the empty picture.
QImage Shown(TFHelmo &form)
{
    // The cast gives null both when there is no graphic and when the graphic is of another class,
    // so either case ends in a null image and fails a comparison with a decoded file.
    const auto *jpeg = dynamic_cast<const TJpegImage *>(form.Image1->Picture()->Graphic());
    return jpeg ? jpeg->Image() : QImage();
}

// Calls a scene's handler directly, so that its failure reaches the test.
void Call(TFHelmo &form, const QString &scene)
{
    // Any name other than "on" and "off" ends in the panel press, which is the daytime scene; a
    // misspelt name would run it too. SceneOf falls through the same way, so the two must be kept
    // in step.
    if (scene == "on")
        form.BtAnClick(form.BtAn);
    else if (scene == "off")
        form.BtAusClick(form.BtAus);
    else
        form.PnLMouseDown(form.PnL, mbLeft, {}, 10, 5);
}

// What the window shows once a scene has run to its end. SceneOf fills it by position, so the
// order of the fields matters. The time text is absent because it can depend on earlier scenes.
struct Scene
{
    TColor lamp;
    TColor background;
    QString lampText;
    // File name relative to the current directory; it is also the name expected in the error
    // message.
    QString picture;
    // Font colour shared by both panels and both labels.
    TColor text;
};

// Gives the expected look for a scene name. "day" has the same lamp and lamp text as "off" but the
// background and text colour of "on", so no single field identifies a scene.
Scene SceneOf(const QString &name)
{
    if (name == "on")
        return {clCream, clYellow, "Helmo ist an.", kRed, clBlack};
    if (name == "off")
        return {clGray, clNavy, "Helmo ist aus.", kBlue, clCream};
    return {clGray, clYellow, "Helmo ist aus.", kYellow, clBlack};
}

} // namespace

// Qt Test calls the private slots: initTestCase once, init before each test function and each of
// its data rows, and a slot ending in _data to fill the table for the slot it is named after.
class TestScenes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sequences_data();
    void sequences();
    void sceneLook_data();
    void sceneLook();
    void missingPicture_data();
    void missingPicture();
    void presses_data();
    void presses();
    void everyPressRunsTheScene();
    void releaseAndKeysRunNothing();
    void rereadsThePicture();

private:
    // Lives as long as the test object and is deleted with its contents when that object is
    // destroyed.
    QTemporaryDir m_dir;
};

// A failure here keeps the tests from running, so none of them can remove pictures from some other
// current directory.
void TestScenes::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

// Every test starts with a fresh copy of the pictures.
void TestScenes::init()
{
    QVERIFY(CopyScenePictures(m_dir.path()));
}

// The lamp text follows from the last scene alone, the time text from the last scene that is not
// "off". In "day on off off" that is "on", hence "Nacht."; with "off" alone there is none and the
// text stays empty.
void TestScenes::sequences_data()
{
    QTest::addColumn<QString>("scenes");
    QTest::addColumn<QString>("lampText");
    QTest::addColumn<QString>("timeText");

    QTest::newRow("none") << ""
                          << ""
                          << "";
    QTest::newRow("on") << "on"
                        << "Helmo ist an."
                        << "Nacht.";
    QTest::newRow("day") << "day"
                         << "Helmo ist aus."
                         << "Tag.";
    QTest::newRow("off first") << "off"
                               << "Helmo ist aus."
                               << "";
    QTest::newRow("on, off") << "on off"
                             << "Helmo ist aus."
                             << "Nacht.";
    QTest::newRow("day, off") << "day off"
                              << "Helmo ist aus."
                              << "Tag.";
    QTest::newRow("on, day, off") << "on day off"
                                  << "Helmo ist aus."
                                  << "Tag.";
    QTest::newRow("day, on, off, off") << "day on off off"
                                       << "Helmo ist aus."
                                       << "Nacht.";
    QTest::newRow("off, on") << "off on"
                             << "Helmo ist an."
                             << "Nacht.";
    QTest::newRow("off, day") << "off day"
                              << "Helmo ist aus."
                              << "Tag.";
    QTest::newRow("on twice") << "on on"
                              << "Helmo ist an."
                              << "Nacht.";
}

// After any sequence of complete scenes the window shows the last one; only
// the time of day outlives the switched-off scene.
void TestScenes::sequences()
{
    QFETCH(QString, scenes);
    QFETCH(QString, lampText);
    QFETCH(QString, timeText);

    SceneWindow form;
    // Skipping empty parts turns the empty string into an empty list instead of a list with one
    // empty name, which would run the daytime scene.
    const QStringList names = scenes.split(' ', Qt::SkipEmptyParts);
    for (const QString &scene : names)
        Run(form, scene);

    QCOMPARE(form.LbL->Caption(), lampText);
    QCOMPARE(form.LbTz->Caption(), timeText);
    // The labels size themselves to their texts and keep their corners.
    for (TLabel *label : {form.LbL, form.LbTz}) {
        // An empty caption counts as no text at all, so with the extra pixel added below, its
        // label is expected to be 1 by 1.
        const QSize text = label->Caption().isEmpty()
                               ? QSize(0, 0)
                               : label->fontMetrics().size(Qt::TextSingleLine, label->Caption());
        QCOMPARE(label->size(), text + QSize(1, 1));
    }
    QCOMPARE(form.LbL->pos(), QPoint(40, 296));
    QCOMPARE(form.LbTz->pos(), QPoint(40, 344));

    // Without a scene there is no last name to look up; the window must still have its starting
    // colours.
    if (names.isEmpty()) {
        QCOMPARE(form.Color(), clDefault);
        QCOMPARE(form.ShpL->Brush()->Color(), clWhite);
        return;
    }
    const Scene last = SceneOf(names.last());
    QCOMPARE(form.ShpL->Brush()->Color(), last.lamp);
    QCOMPARE(form.ShpL->Pen()->Color(), clBlack);
    QCOMPARE(form.ShpL->Pen()->Width(), 5);
    QCOMPARE(form.Color(), last.background);
    // Two separate conditions: the panel has the window's new colour, and it is still set to take
    // its colour from the window.
    for (TPanel *panel : {form.PnL, form.PnTz}) {
        QCOMPARE(panel->Color(), last.background);
        QVERIFY(panel->ParentColor());
    }
    // The element type is spelled out because panels and labels have different classes, from which
    // a braced list cannot deduce a common one.
    for (TControl *control :
         std::initializer_list<TControl *>{form.PnL, form.PnTz, form.LbL, form.LbTz})
        QCOMPARE(control->Font()->Color(), last.text);
    // The buttons keep the default colour in every scene.
    for (TButton *button : {form.BtAn, form.BtAus, form.BtEnde})
        QCOMPARE(button->Color(), clDefault);
    QCOMPARE(Shown(form), DecodeFile(last.picture));
}

// The colours are written as plain RGB values instead of coming from SceneOf, so a toolkit colour
// constant that paints the wrong shade is noticed here though sequences would still pass.
void TestScenes::sceneLook_data()
{
    using namespace WindowLook;
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QRgb>("background");
    QTest::addColumn<QRgb>("lamp");
    QTest::addColumn<QRgb>("text");
    QTest::addColumn<QString>("picture");
    // The colours as RGB triples: (255, 255, 0) yellow, (0, 0, 128) navy,
    // (255, 251, 240) cream, (128, 128, 128) gray, (0, 0, 0) black.
    QTest::newRow("on") << "on" << qRgb(255, 255, 0) << qRgb(255, 251, 240) << qRgb(0, 0, 0)
                        << kRed;
    QTest::newRow("off") << "off" << qRgb(0, 0, 128) << qRgb(128, 128, 128) << qRgb(255, 251, 240)
                         << kBlue;
    QTest::newRow("day") << "day" << qRgb(255, 255, 0) << qRgb(128, 128, 128) << qRgb(0, 0, 0)
                         << kYellow;
}

// What a scene looks like, every screen pixel: background, panel faces and
// bevels, lamp, picture, and the texts in their colour over the window's
// background, the labels painting none of their own.
void TestScenes::sceneLook()
{
    QFETCH(QString, scene);
    QFETCH(QRgb, background);
    QFETCH(QRgb, lamp);
    QFETCH(QRgb, text);
    QFETCH(QString, picture);
    const int scale = WindowLook::SuiteScale();

    SceneWindow form;
    Run(form, scene);
    // A fixed 32-bit format makes the pixel values comparable whatever format the grab delivers.
    const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Starts from the colours of the window's palette and replaces the three that a scene changes.
    WindowLook::Colours colours = WindowLook::AtStart(form.palette());
    // qRgb sets the top byte to 255; the mask drops it, so navy goes from 0xFF000080 to 0x000080.
    colours.background = background & 0xFFFFFF;
    colours.lamp = lamp & 0xFFFFFF;
    colours.text = text & 0xFFFFFF;
    // Check returns a description of what differs, and an empty string means a match; the
    // description becomes the failure message.
    const QString differs = WindowLook::Check(shot, colours, DecodeWithDjpeg(picture), scale);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));

    // Both status texts show, strokes in the text colour itself; each label
    // measures at every scale what its text measures at scale 1, where the
    // stored geometry was made.
    // 96 dpi, set: a new picture would take the screen's logical resolution.
    QImage atScale1(1, 1, QImage::Format_RGB32);
    // 96 dots per inch divided by 0.0254 metres per inch is about 3779.5, rounded to 3780.
    atScale1.setDotsPerMeterX(3780);
    atScale1.setDotsPerMeterY(3780);
    for (TLabel *label : {form.LbL, form.LbTz}) {
        // After "off" alone the time label is empty and has no strokes to look for.
        if (label->Caption().isEmpty())
            continue;
        const QRect area = WindowLook::Scaled(label->geometry(), scale);
        // The minimum grows with the square of the scale, as the area of the text does: 20 pixels
        // at scale 1, 80 at scale 2.
        QVERIFY(WindowLook::TextPixels(shot, label->geometry(), scale, colours.background) >
                20 * scale * scale);
        // Finds the pixel nearest to the text colour, taking the largest of the three channel
        // differences as its distance; 255 is the greatest possible. For black text a pixel of (5,
        // 3, 8) has distance 8 and passes, while (0, 0, 9) has 9 and does not. The tolerance
        // allows for strokes slightly blended with the background.
        int closest = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb seen = shot.pixel(x, y);
                closest = std::min(closest, std::max({std::abs(qRed(seen) - qRed(text)),
                                                      std::abs(qGreen(seen) - qGreen(text)),
                                                      std::abs(qBlue(seen) - qBlue(text))}));
            }
        }
        QVERIFY2(closest <= 8, "a stroke in the text colour");
        // At scale 1 a block is a single pixel and cannot be uneven, so the check makes sense only
        // above that.
        if (scale > 1)
            QVERIFY(WindowLook::UnevenBlocks(shot, label->geometry(), scale) > 10);
        // Measuring against the 96 dpi image keeps the expected size independent of the screen the
        // test runs on.
        const QFontMetrics metrics(label->font(), &atScale1);
        QCOMPARE(label->size(), metrics.size(Qt::TextSingleLine, label->Caption()) + QSize(1, 1));
    }
}

// Pairs each failing scene with a fresh window and with each of the three scenes before it, itself
// included: 3 times 4 gives 12 rows.
void TestScenes::missingPicture_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("failing");

    const QStringList scenes = {"on", "off", "day"};
    for (const QString &failing : scenes) {
        QTest::addRow("%s from the start", qPrintable(failing)) << "" << failing;
        for (const QString &before : scenes)
            QTest::addRow("%s after %s", qPrintable(failing), qPrintable(before))
                << before << failing;
    }
}

// A scene whose picture is missing stops at its picture step: the steps
// before it stay applied, the later ones are not carried out. The next
// complete scene sets everything again.
void TestScenes::missingPicture()
{
    QFETCH(QString, before);
    QFETCH(QString, failing);

    SceneWindow form;
    if (!before.isEmpty())
        Run(form, before);
    // A fresh window has the default font colour; otherwise the colour left by the earlier scene
    // must survive the failure.
    const TColor textBefore = before.isEmpty() ? clDefault : SceneOf(before).text;
    const QString timeBefore = form.LbTz->Caption();
    // Both the object and its pixels are recorded: the pointer reveals a replaced graphic, the
    // image a changed content in the same one.
    const TGraphic *pictureBefore = form.Image1->Picture()->Graphic();
    const QImage shownBefore = Shown(form);

    const Scene scene = SceneOf(failing);
    // Removed only after the earlier scene has run, since that may be the same scene and need the
    // file.
    QVERIFY(QFile::remove(scene.picture));
    try {
        Call(form, failing);
        QFAIL("the scene did not fail");
    } catch (const EFOpenError &failure) {
        QCOMPARE(failure.Message(),
                 QStringLiteral("Unable to open file \"%1\"").arg(scene.picture));
    }

    // For "on after off" the lamp is now cream, the background yellow and the texts "Helmo ist
    // an." and "Nacht.", while the blue picture and the cream font colour of "off" remain.
    QCOMPARE(form.ShpL->Brush()->Color(), scene.lamp);
    QCOMPARE(form.Color(), scene.background);
    QCOMPARE(form.LbL->Caption(), scene.lampText);
    // "off" does not touch the time label, so its earlier text is expected there.
    const QString time = failing == "on" ? "Nacht." : failing == "day" ? "Tag." : timeBefore;
    QCOMPARE(form.LbTz->Caption(), time);
    QCOMPARE(form.Image1->Picture()->Graphic(), pictureBefore);
    QCOMPARE(Shown(form), shownBefore);
    for (TControl *control :
         std::initializer_list<TControl *>{form.PnL, form.PnTz, form.LbL, form.LbTz})
        QCOMPARE(control->Font()->Color(), textBefore);
    // The panels follow the new background all the same.
    for (TPanel *panel : {form.PnL, form.PnTz}) {
        QVERIFY(panel->ParentColor());
        QCOMPARE(panel->Color(), scene.background);
    }

    // QFile::copy does not overwrite, which is fine here because the file was removed above. The
    // same window then repeats the scene, showing that the failure left nothing behind that blocks
    // it.
    QVERIFY(QFile::copy(HELMO_SOURCE_DIR "/" + scene.picture, scene.picture));
    Call(form, failing);
    for (TControl *control :
         std::initializer_list<TControl *>{form.PnL, form.PnTz, form.LbL, form.LbTz})
        QCOMPARE(control->Font()->Color(), scene.text);
    QCOMPARE(Shown(form), DecodeFile(scene.picture));
}

void TestScenes::presses_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("runs");

    // Held as a flags value because a data row must be given exactly the column's type; the bare
    // enumerator has another one.
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Points in the window's client area.
    QTest::newRow("left") << Qt::LeftButton << none << QPoint(100, 280) << true;
    QTest::newRow("right") << Qt::RightButton << none << QPoint(100, 280) << true;
    QTest::newRow("middle") << Qt::MiddleButton << none << QPoint(100, 280) << true;
    QTest::newRow("left with shift and ctrl")
        << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier)
        << QPoint(100, 280) << true;
    QTest::newRow("right with alt")
        << Qt::RightButton << Qt::KeyboardModifiers(Qt::AltModifier) << QPoint(100, 280) << true;
    // The two bevel rows mark opposite corners of PnL, from (40, 272) to (303, 289), so it covers
    // 264 by 18 pixels; y = 290 in a later row is the first line below it.
    QTest::newRow("bevel, top-left pixel") << Qt::LeftButton << none << QPoint(40, 272) << true;
    QTest::newRow("bevel, bottom-right pixel")
        << Qt::LeftButton << none << QPoint(303, 289) << true;
    QTest::newRow("on the caption") << Qt::LeftButton << none << QPoint(172, 281) << true;
    QTest::newRow("back button") << Qt::BackButton << none << QPoint(100, 280) << false;
    QTest::newRow("forward button") << Qt::ForwardButton << none << QPoint(100, 280) << false;
    QTest::newRow("on PnTz") << Qt::LeftButton << none << QPoint(100, 330) << false;
    QTest::newRow("below PnL") << Qt::LeftButton << none << QPoint(100, 290) << false;
    // The label is empty at the start and therefore only 1 by 1, so just this corner pixel hits
    // it.
    QTest::newRow("on a label") << Qt::LeftButton << none << QPoint(40, 296) << false;
    QTest::newRow("on the picture") << Qt::LeftButton << none << QPoint(200, 100) << false;
    QTest::newRow("on the lamp") << Qt::LeftButton << none << QPoint(80, 72) << false;
}

// Presses are routed as the toolkit routes them: to the control under the
// pointer.
void TestScenes::presses()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QPoint, at);
    QFETCH(bool, runs);

    SceneWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // childAt finds visible children only, hence the shown window. Where no child lies under the
    // point, the window itself takes the press.
    QWidget *target = form.childAt(at);
    if (!target)
        target = &form;
    // mapFrom turns window coordinates into those of the target: (100, 280) becomes (60, 8) in
    // PnL, whose corner is at (40, 272).
    QTest::mousePress(target, button, modifiers, target->mapFrom(&form, at));
    QTest::mouseRelease(target, button, modifiers, target->mapFrom(&form, at));
    QCOMPARE(form.LbTz->Caption(), runs ? QStringLiteral("Tag.") : QString());
    QCOMPARE(form.Color(), runs ? clYellow : clDefault);
}

// Each press of a double, triple or quadruple click runs the daytime scene
// again, with the click's mark.
void TestScenes::everyPressRunsTheScene()
{
    SceneWindow form;
    QList<TShiftState> presses;
    // Keeps the window's own handler before it is replaced, so that the recording wrapper can
    // still run the scene.
    const TMouseEvent handler = form.PnL->OnMouseDown;
    form.PnL->OnMouseDown = [&](TObject *sender, TMouseButton button, TShiftState shift, int x,
                                int y) {
        // Keeps only the click marks and drops other flags, such as those for held buttons.
        presses.append(shift & (ssDouble | ssTriple | ssQuad));
        handler(sender, button, shift, x, y);
    };
    // Five presses on one spot: the first is unmarked, the next three are double, triple and
    // quadruple, and the fifth starts the count again.
    for (int i = 0; i < 5; ++i) {
        QTest::mousePress(form.PnL, Qt::LeftButton, {}, QPoint(20, 9));
        QTest::mouseRelease(form.PnL, Qt::LeftButton, {}, QPoint(20, 9));
    }
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    QCOMPARE(presses, (QList<TShiftState>{{}, ssDouble, ssTriple, ssQuad, {}}));
    QCOMPARE(form.LbTz->Caption(), QStringLiteral("Tag."));

    presses.clear();
    QTest::mouseDClick(form.PnL, Qt::LeftButton, {}, QPoint(20, 9));
    // Asks only that a double mark occurs, not for an exact list of presses.
    QVERIFY(presses.contains(TShiftState(ssDouble)));
}

// A release, also outside the panel, and keys on the focused panel run no
// scene.
void TestScenes::releaseAndKeysRunNothing()
{
    SceneWindow form;
    form.show();
    form.activateWindow();
    // Keyboard focus exists only in an active window, and the key presses below depend on it.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // A release without a press, at a point above and to the left of the panel.
    QTest::mouseRelease(form.PnL, Qt::LeftButton, {}, QPoint(-30, -40));
    QCOMPARE(form.LbTz->Caption(), QString());

    // The focus widget is asked for anew each time because the key moves the focus on; three steps
    // must end at PnL. The check that follows matters, as keys sent to an unfocused panel would
    // prove nothing.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), form.PnL);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter, Qt::Key_L})
        QTest::keyClick(form.PnL, key);
    QCOMPARE(form.LbTz->Caption(), QString());
    QCOMPARE(form.Color(), clDefault);
}

// Every run reads its picture anew: a file replaced on disk shows its new
// contents, a removed one fails and the first picture stays.
void TestScenes::rereadsThePicture()
{
    SceneWindow form;
    Run(form, "on");
    QCOMPARE(Shown(form), DecodeFile(kRed));
    // The old file has to go first because QFile::copy refuses to overwrite.
    QVERIFY(QFile::remove(kRed));
    QVERIFY(QFile::copy(kYellow, kRed));
    Run(form, "on");
    QCOMPARE(Shown(form), DecodeFile(kYellow));
    QVERIFY(QFile::remove(kRed));
    // Uses Call so that the exception arrives in the macro. Afterwards the yellow contents, the
    // last ones read successfully, must still be shown.
    QVERIFY_THROWS_EXCEPTION(EFOpenError, Call(form, "on"));
    QCOMPARE(Shown(form), DecodeFile(kYellow));
}

// The application object comes first because widgets need one. The test object is declared after
// it and so is destroyed before it. The number of failed tests becomes the exit code, zero meaning
// success.
int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    TestScenes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scenes.moc"
