#include "app/tapplication.h"
#include "support/lampwindow.h"
#include "support/pictures.h"
#include "support/windowlook.h"
#include "unit1.h"

#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// Looks only among the direct children of the form, so a widget nested inside a control is not
// found by its name. The result is null when no child has the name.
QWidget *Control(TForm *form, const QString &name)
{
    return form->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void window();
    void controls_data();
    void controls();
    void clickPoints_data();
    void clickPoints();
    void inheritance_data();
    void inheritance();
    void startPixels();
    void captionsAsAtScale1();
    void initialPicture();
    void keyboard_data();
    void keyboard();
    void mouseFocus();
    void resize_data();
    void resize();
    void icon();

private:
    // The window as it looked right after it was first shown. The tests only read it, and they
    // rely on it being taken before anything changes the form.
    QImage m_shot;
};

void TestMainWindow::initTestCase()
{
    // Creating the form fills the global pointer but leaves the window hidden, which the next
    // checks establish before it is shown.
    Application->CreateForm(FHelmo);
    QVERIFY(FHelmo);
    QVERIFY(!FHelmo->isVisible());
    FHelmo->show();
    QVERIFY(QTest::qWaitForWindowExposed(FHelmo));
    // In this format each pixel reads as fully opaque, so it can be compared directly with values
    // from qRgb and with palette colours.
    m_shot = FHelmo->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TestMainWindow::window()
{
    QCOMPARE(FHelmo->windowTitle(), QStringLiteral("Helmo"));
    QCOMPARE(FHelmo->size(), QSize(313, 409));
    // The stored place, in logical pixels; at scale 2 the suite's screen of
    // 1920 x 1080 is 960 x 540 of them, and the window, which would lie
    // wholly beside it, goes as near to its place as it fits there.
    QCOMPARE(FHelmo->pos(),
             WindowLook::SuiteScale() == 1 ? QPoint(1092, 104) : QPoint(960 - 313, 104));
    // Stored pixels are logical: at scale s each is s x s screen pixels.
    QCOMPARE(FHelmo->devicePixelRatio(), qreal(WindowLook::SuiteScale()));
    QCOMPARE(m_shot.size(), QSize(313, 409) * WindowLook::SuiteScale());
    QCOMPARE(FHelmo->Color(), clDefault);
    QVERIFY(FHelmo->minimumSize().isEmpty());
    QCOMPARE(FHelmo->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("caption");
    // The buttons and panels count from 0 in one common order; -1 marks the controls that have no
    // place in it.
    QTest::addColumn<int>("tabOrder");

    // In the order of creation.
    QTest::newRow("Image1") << 0 << "TImage" << QRect(128, 16, 165, 191) << "" << -1;
    QTest::newRow("ShpL") << 1 << "TShape" << QRect(48, 40, 65, 65) << "" << -1;
    QTest::newRow("BtAn") << 2 << "TButton" << QRect(48, 128, 75, 25) << "Einschalten" << 0;
    QTest::newRow("BtAus") << 3 << "TButton" << QRect(48, 160, 75, 25) << "Ausschalten" << 1;
    QTest::newRow("BtEnde") << 4 << "TButton" << QRect(40, 376, 75, 25) << "Ende" << 2;
    QTest::newRow("PnL") << 5 << "TPanel" << QRect(40, 272, 264, 18) << "Lampe" << 3;
    QTest::newRow("PnTz") << 6 << "TPanel" << QRect(40, 320, 266, 18) << "Tageszeit" << 4;
    QTest::newRow("LbL") << 7 << "TLabel" << QRect(40, 296, 1, 1) << "" << -1;
    QTest::newRow("LbTz") << 8 << "TLabel" << QRect(40, 344, 1, 1) << "" << -1;
}

void TestMainWindow::controls()
{
    QFETCH(int, index);
    QFETCH(QString, className);
    QFETCH(QRect, bounds);
    QFETCH(QString, caption);
    QFETCH(int, tabOrder);

    // The row name doubles as the expected object name, so renaming a row changes what is checked.
    const QString name = QTest::currentDataTag();
    QCOMPARE(FHelmo->Controls().size(), size_t(9));
    TControl *control = FHelmo->Controls().at(size_t(index));
    QCOMPARE(control->Widget()->objectName(), name);
    // The meta object gives the nearest class that declares Q_OBJECT, so a control class without
    // that macro would show up here under the name of its base.
    QCOMPARE(QString(control->Widget()->metaObject()->className()), className);
    QCOMPARE(control->Widget()->parentWidget(), FHelmo);
    QCOMPARE(control->Widget()->geometry(), bounds);
    QCOMPARE(control->Caption(), caption);
    QCOMPARE(control->TabOrder(), tabOrder);
    QVERIFY(control->Widget()->isVisible());

    // The form's own pointers must lead to the same widgets as its list of controls. Each row
    // compares just the pointer of its own name, and the nine rows together cover them all.
    const std::vector<std::pair<QString, QWidget *>> fields = {
        {"Image1", FHelmo->Image1}, {"ShpL", FHelmo->ShpL},     {"BtAn", FHelmo->BtAn},
        {"BtAus", FHelmo->BtAus},   {"BtEnde", FHelmo->BtEnde}, {"PnL", FHelmo->PnL},
        {"PnTz", FHelmo->PnTz},     {"LbL", FHelmo->LbL},       {"LbTz", FHelmo->LbTz}};
    for (const auto &[fieldName, widget] : fields) {
        if (fieldName == name)
            QCOMPARE(widget, control->Widget());
    }
}

void TestMainWindow::clickPoints_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("control");

    QTest::newRow("Einschalten") << LampWindow::Einschalten << "BtAn";
    QTest::newRow("Ausschalten") << LampWindow::Ausschalten << "BtAus";
    QTest::newRow("Ende") << LampWindow::Ende << "BtEnde";
    QTest::newRow("Lampe") << LampWindow::Lampe << "PnL";
}

// The points where the tests that drive the real program click hit the
// controls they stand for, and the picture's area is the picture view's.
void TestMainWindow::clickPoints()
{
    QFETCH(QPoint, at);
    QFETCH(QString, control);

    // childAt gives the innermost visible child at a point, so this also fails if another widget
    // covers the control or sits inside it there.
    QCOMPARE(FHelmo->childAt(at), Control(FHelmo, control));
    QCOMPARE(Control(FHelmo, "Image1")->geometry(), LampWindow::Picture);
    // Only the corner is compared, because the label is still 1 by 1 while it has no text.
    QCOMPARE(Control(FHelmo, "LbL")->pos(), LampWindow::LampText.topLeft());
}

void TestMainWindow::inheritance_data()
{
    QTest::addColumn<bool>("parentColor");
    QTest::addColumn<bool>("parentFont");
    QTest::addColumn<TColor>("color");

    // The rows fall into three groups: the buttons do not take the parent's colour, the labels do
    // not either and have clNone, and the others follow the parent.
    QTest::newRow("Image1") << true << true << clDefault;
    QTest::newRow("ShpL") << true << true << clDefault;
    QTest::newRow("BtAn") << false << true << clDefault;
    QTest::newRow("BtAus") << false << true << clDefault;
    QTest::newRow("BtEnde") << false << true << clDefault;
    QTest::newRow("PnL") << true << true << clDefault;
    QTest::newRow("PnTz") << true << true << clDefault;
    QTest::newRow("LbL") << false << true << clNone;
    QTest::newRow("LbTz") << false << true << clNone;
}

void TestMainWindow::inheritance()
{
    QFETCH(bool, parentColor);
    QFETCH(bool, parentFont);
    QFETCH(TColor, color);
    // The lookup returns a plain QWidget. The cast reaches the TControl part of the same object
    // and gives null if there is none, which the next line catches.
    auto *control = dynamic_cast<TControl *>(Control(FHelmo, QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->ParentColor(), parentColor);
    QCOMPARE(control->ParentFont(), parentFont);
    QCOMPARE(control->Color(), color);
    QCOMPARE(control->Font()->Color(), clDefault);
}

// What the window shows before any scene, every screen pixel against a
// reference painted from the window's geometry: the lamp, the panels' bevels
// and faces, the picture with each of its pixels an s x s block of libjpeg's
// own decode, and nothing at the labels' places.
void TestMainWindow::startPixels()
{
    const int scale = WindowLook::SuiteScale();
    const WindowLook::Colours colours = WindowLook::AtStart(FHelmo->palette());
    const QImage picture = DecodeWithDjpeg(HELMO_SOURCE_DIR "/resources/initial.jpg");
    QCOMPARE(picture.size(), QSize(166, 189));
    const QString differs = WindowLook::Check(m_shot, colours, picture, scale);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    for (const QRect &label : WindowLook::LabelAreas)
        QCOMPARE(WindowLook::TextPixels(m_shot, label, scale, colours.background), 0);

    // Each caption is drawn inside its panel, centred: as much of it lies
    // left of the middle as right of it. At a scale above 1 it is drawn at
    // the screen's resolution, not enlarged from scale 1.
    for (const QRect &panel : WindowLook::Panels) {
        const QRect area = WindowLook::Scaled(panel.adjusted(1, 1, -1, -1), scale);
        int left = 0, right = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if ((m_shot.pixel(x, y) & 0xFFFFFF) != colours.background)
                    (x < area.center().x() ? left : right) += 1;
            }
        }
        QVERIFY(left > 10 * scale * scale);
        QVERIFY(right > 10 * scale * scale);
        QVERIFY(qAbs(left - right) < (left + right) / 4);
        if (scale > 1)
            QVERIFY(WindowLook::UnevenBlocks(m_shot, panel.adjusted(1, 1, -1, -1), scale) > 20);
    }
}

// Every caption measures against its control what it measures at scale 1,
// where the stored geometry was made: the same width and height in logical
// pixels as on a picture at 96 dpi, whatever the desktop's scale.
void TestMainWindow::captionsAsAtScale1()
{
    // 96 dpi, set: a new picture would take the screen's logical resolution.
    QImage atScale1(1, 1, QImage::Format_RGB32);
    atScale1.setDotsPerMeterX(3780);
    atScale1.setDotsPerMeterY(3780);
    QCOMPARE(atScale1.logicalDpiY(), 96);
    for (TControl *control : FHelmo->Controls()) {
        if (control->Caption().isEmpty())
            continue;
        const QWidget *widget = control->Widget();
        const QFontMetrics here = widget->fontMetrics();
        const QFontMetrics there(widget->font(), &atScale1);
        QCOMPARE(here.horizontalAdvance(control->Caption()),
                 there.horizontalAdvance(control->Caption()));
        QCOMPARE(here.height(), there.height());
    }
}

// The picture at its natural size at the view's top-left corner, as the
// program's decoder has it: its right column cut off, and two rows of window
// background below it.
void TestMainWindow::initialPicture()
{
    const int scale = WindowLook::SuiteScale();
    const QImage picture = DecodeFile(HELMO_SOURCE_DIR "/resources/initial.jpg");
    QCOMPARE(picture.size(), QSize(166, 189));
    for (int y = 0; y < 189 * scale; ++y)
        for (int x = 0; x < 165 * scale; ++x)
            QCOMPARE(m_shot.pixel(128 * scale + x, 16 * scale + y),
                     picture.pixel(x / scale, y / scale));
}

void TestMainWindow::keyboard_data()
{
    // Keys are separated by spaces and a plus sign joins a modifier to its key, so "Tab
    // Ctrl+Right" is two key presses. An empty last column means that no button may be clicked.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("clicked");

    QTest::newRow("start") << ""
                           << "BtAn"
                           << "";
    QTest::newRow("tab") << "Tab"
                         << "BtAus"
                         << "";
    // Three presses are enough to come round because Tab stops at the three buttons and passes
    // over both panels.
    QTest::newRow("tab wraps") << "Tab Tab Tab"
                               << "BtAn"
                               << "";
    QTest::newRow("shift+tab wraps") << "Shift+Tab"
                                     << "BtEnde"
                                     << "";
    QTest::newRow("ctrl+tab stays") << "Ctrl+Tab"
                                    << "BtAn"
                                    << "";
    QTest::newRow("alt+tab stays") << "Alt+Tab"
                                   << "BtAn"
                                   << "";
    QTest::newRow("right") << "Right"
                           << "BtAus"
                           << "";
    QTest::newRow("down") << "Down"
                          << "BtAus"
                          << "";
    // Plain arrow keys, unlike Tab, go through all five controls of the tab order, so one step
    // back from BtAn is the last panel.
    QTest::newRow("left wraps to a panel") << "Left"
                                           << "PnTz"
                                           << "";
    QTest::newRow("up wraps to a panel") << "Up"
                                         << "PnTz"
                                         << "";
    QTest::newRow("arrows reach PnL") << "Right Right Right"
                                      << "PnL"
                                      << "";
    // The fourth press changes nothing: a panel can be reached by an arrow key but does not pass
    // the focus on by one.
    QTest::newRow("arrows stop on a panel") << "Right Right Right Right"
                                            << "PnL"
                                            << "";
    // An arrow key with a modifier is the toolkit button's: it moves the
    // focus as Tab and Shift+Tab do, from tab stop to tab stop.
    QTest::newRow("ctrl+right goes to the next button") << "Ctrl+Right"
                                                        << "BtAus"
                                                        << "";
    QTest::newRow("shift+down goes to the next button") << "Shift+Down"
                                                        << "BtAus"
                                                        << "";
    QTest::newRow("alt+left wraps to the last button") << "Alt+Left"
                                                       << "BtEnde"
                                                       << "";
    QTest::newRow("ctrl+up wraps to the last button") << "Ctrl+Up"
                                                      << "BtEnde"
                                                      << "";
    QTest::newRow("ctrl+right skips the panels") << "Tab Tab Ctrl+Right"
                                                 << "BtAn"
                                                 << "";
    // PnTz comes next in the tab order, but Tab leaves it out and goes round to the first button.
    QTest::newRow("tab from PnL") << "Right Right Right Tab"
                                  << "BtAn"
                                  << "";
    // Going backwards from either panel leads to the last button, since no other button lies
    // between.
    QTest::newRow("shift+tab from PnL") << "Right Right Right Shift+Tab"
                                        << "BtEnde"
                                        << "";
    QTest::newRow("tab from PnTz") << "Left Tab"
                                   << "BtAn"
                                   << "";
    QTest::newRow("shift+tab from PnTz") << "Left Shift+Tab"
                                         << "BtEnde"
                                         << "";
    QTest::newRow("return clicks BtAn") << "Return"
                                        << "BtAn"
                                        << "BtAn";
    QTest::newRow("tab tab return clicks Ende") << "Tab Tab Return"
                                                << "BtEnde"
                                                << "BtEnde";
    QTest::newRow("space clicks") << "Tab Space"
                                  << "BtAus"
                                  << "BtAus";
    // Return with a modifier is the toolkit button's too: the focused
    // button is the default button, which it clicks.
    QTest::newRow("shift+return clicks") << "Shift+Return"
                                         << "BtAn"
                                         << "BtAn";
    QTest::newRow("ctrl+return clicks") << "Tab Ctrl+Return"
                                        << "BtAus"
                                        << "BtAus";
    QTest::newRow("alt+enter clicks") << "Tab Tab Alt+Enter"
                                      << "BtEnde"
                                      << "BtEnde";
    QTest::newRow("escape does nothing") << "Escape"
                                         << "BtAn"
                                         << "";
    QTest::newRow("return on a panel does nothing") << "Right Right Right Return"
                                                    << "PnL"
                                                    << "";
}

// Key sequences on a freshly shown window: where the focus ends, which
// button was clicked, and which button shows the default-button look.
void TestMainWindow::keyboard()
{
    QFETCH(QString, keys);
    QFETCH(QString, focus);
    QFETCH(QString, clicked);

    // Each row needs its own form, because the expected results assume that the focus starts on
    // BtAn.
    TFHelmo form;
    form.show();
    form.activateWindow();
    // QApplication::focusWidget gives null until the window is active, so keys sent earlier would
    // have no target.
    QVERIFY(QTest::qWaitForWindowActive(&form));

    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // The order here must match the list of names below, as the spies are matched to the buttons
    // by index.
    for (TButton *button : {form.BtAn, form.BtAus, form.BtEnde}) {
        // A QSignalSpy can be neither copied nor moved, so the vector holds pointers to them.
        spies.push_back(std::make_unique<QSignalSpy>(button, &QPushButton::clicked));
        // Keep the handlers out: only the clicks count here.
        button->OnClick = nullptr;
    }

    for (const QString &key : keys.split(' ', Qt::SkipEmptyParts)) {
        const QKeySequence sequence(key);
        const QKeyCombination combination = sequence[0];
        // The target is read again for each key, since the key before may have moved the focus.
        // The events go straight to that widget.
        QWidget *target = QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }

    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    const QStringList names = {"BtAn", "BtAus", "BtEnde"};
    for (int i = 0; i < names.size(); ++i) {
        auto *button = qobject_cast<QPushButton *>(Control(&form, names[i]));
        // The default look follows the focus: with the focus on a panel, none of the three buttons
        // may have it.
        QCOMPARE(button->isDefault(), names[i] == focus);
        // The count must be exactly one, so a key handled both by the window and by the button
        // would fail here.
        QCOMPARE(spies[size_t(i)]->count(), names[i] == clicked ? 1 : 0);
    }
}

void TestMainWindow::mouseFocus()
{
    TFHelmo form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The handlers are removed so that the clicks test the focus alone and start no scene.
    form.BtAus->OnClick = nullptr;
    form.PnL->OnMouseDown = nullptr;

    // BtAus is used because the focus starts on BtAn; only a click that really moves the focus can
    // satisfy the next check.
    QTest::mouseClick(form.BtAus, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form.BtAus);
    // A panel takes the focus from an arrow key but not from the mouse, so the button clicked
    // before must keep it.
    QTest::mouseClick(form.PnL, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form.BtAus);
    QTest::mouseClick(form.PnTz, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form.BtAus);
}

void TestMainWindow::resize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("smaller") << QSize(200, 150);
    QTest::newRow("larger") << QSize(700, 800);
}

// Nothing moves or stretches; a smaller window cuts the controls off and
// shows no scroll bars.
void TestMainWindow::resize()
{
    QFETCH(QSize, size);
    TFHelmo form;
    std::vector<QRect> before;
    for (TControl *control : form.Controls())
        before.push_back(control->Widget()->geometry());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(size);
    QTRY_COMPARE(form.size(), size);
    for (size_t i = 0; i < before.size(); ++i)
        QCOMPARE(form.Controls()[i]->Widget()->geometry(), before[i]);
    QVERIFY(form.findChildren<QScrollBar *>().isEmpty());
    const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint corner = QPoint(size.width() - 1, size.height() - 1) * WindowLook::SuiteScale();
    const QRgb expected = m_shot.rect().contains(corner)
                              ? m_shot.pixel(corner)
                              : form.palette().color(QPalette::Window).rgb();
    QCOMPARE(shot.pixel(corner), expected);
}

void TestMainWindow::icon()
{
    const QIcon icon = Application->Icon();
    QList<int> sides;
    for (const QSize &size : icon.availableSizes())
        sides.append(size.width());
    // Sorting makes the comparison independent of the order in which the icon lists its sizes.
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides, (QList<int>{16, 32, 48, 64, 128, 256}));
    // Equal cache keys mean that both icons share the same data, a stricter test than looking
    // alike.
    QCOMPARE(QApplication::windowIcon().cacheKey(), icon.cacheKey());
    // The window has no icon of its own, so it shows the application's.
    QCOMPARE(FHelmo->windowIcon().cacheKey(), icon.cacheKey());
    const QImage small = icon.pixmap(16, 16).toImage();
    QVERIFY(small.hasAlphaChannel());
}

// A main of its own is needed because the form works with a TApplication, where QTEST_MAIN would
// create a plain QApplication. It has to exist before any widget does. The result of qExec becomes
// the exit status and is not zero when a test fails.
int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
