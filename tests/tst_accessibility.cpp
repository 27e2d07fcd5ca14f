#include "app/tapplication.h"
#include "support/boxanswerer.h"
#include "support/pictures.h"
#include "support/scenewindow.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The window as a screen reader finds it: among the application's windows,
// by its name.
QAccessibleInterface *WindowInterface(const QString &name)
{
    QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
    if (!application)
        return nullptr;
    for (int i = 0; i < application->childCount(); ++i) {
        QAccessibleInterface *window = application->child(i);
        if (window && window->role() == QAccessible::Window &&
            window->text(QAccessible::Name) == name)
            return window;
    }
    return nullptr;
}

// One control of the window, found among the window's children.
QAccessibleInterface *ControlInterface(QAccessibleInterface *window, const QString &control)
{
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        if (child && child->object() && child->object()->objectName() == control)
            return child;
    }
    return nullptr;
}

// What assistive technology was told, as "control: name".
QStringList g_told;
// The messages that a screen reader speaks whatever has the focus.
QStringList g_messages;
// The controls that came into their window's list, and those that left it.
QStringList g_listed;
// The message that was told last.
QAccessible::Id g_lastMessage = 0;

// What a message says, as a screen reader reads it: the lines of static text
// inside it, one after another.
QString MessageText(QAccessibleInterface *message)
{
    QStringList lines;
    for (int i = 0; i < message->childCount(); ++i) {
        QAccessibleInterface *line = message->child(i);
        if (line && line->role() == QAccessible::StaticText)
            lines.append(line->text(QAccessible::Name));
    }
    return lines.join(u' ');
}

void RecordUpdate(QAccessibleEvent *event)
{
    QAccessibleInterface *source = event->accessibleInterface();
    if (!source)
        return;
    if (event->type() == QAccessible::NameChanged && source->object())
        g_told.append(source->object()->objectName() + ": " + source->text(QAccessible::Name));
    else if (event->type() == QAccessible::ObjectShow &&
             source->role() == QAccessible::Notification) {
        g_messages.append(MessageText(source));
        g_lastMessage = QAccessible::uniqueId(source);
    } else if (event->type() == QAccessible::ObjectCreated && source->object())
        g_listed.append("+" + source->object()->objectName());
    else if (event->type() == QAccessible::ObjectDestroyed && source->object())
        g_listed.append("-" + source->object()->objectName());
}

// The window's list of controls, by their names.
QStringList Children(QAccessibleInterface *window)
{
    QStringList names;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        names.append(child && child->object() ? child->object()->objectName() : QString());
        if (window->indexOfChild(child) != i)
            names.append(QStringLiteral("(index %1)").arg(window->indexOfChild(child)));
    }
    return names;
}

// Runs every call queued so far, such as the calls that press actions queue:
// a call queued now runs after all of them, so once it has run, they have.
bool RunQueuedCalls()
{
    bool reached = false;
    QMetaObject::invokeMethod(
        qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; });
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roles_data();
    void roles();
    void names_data();
    void names();
    void announcements_data();
    void announcements();
    void readingOrder_data();
    void readingOrder();
    void messages_data();
    void messages();
    void labelText_data();
    void labelText();
    void pressAction();
    void pressActionFailure();
    void messageLine();
    void descriptions_data();
    void descriptions();

private:
    QTemporaryDir m_dir;
};

void TestAccessibility::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // Run on a session bus where a screen reader is on, the toolkit turns its
    // accessibility on; the events that would go to the screen reader come to
    // the test instead.
    QTRY_VERIFY(QAccessible::isActive());
    QAccessible::installUpdateHandler(&RecordUpdate);
}

// Every test starts with a fresh copy of the pictures.
void TestAccessibility::init()
{
    QVERIFY(CopyScenePictures(m_dir.path()));
    g_told.clear();
    g_messages.clear();
    g_listed.clear();
}

void TestAccessibility::cleanup()
{
    g_told.clear();
    g_messages.clear();
    g_listed.clear();
}

void TestAccessibility::roles_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("focusable");
    QTest::addColumn<QStringList>("actions");

    const QStringList press = {QAccessibleActionInterface::pressAction()};
    const QStringList button = {QAccessibleActionInterface::pressAction(),
                                QAccessibleActionInterface::setFocusAction()};
    QTest::newRow("Image1") << "Image1" << QAccessible::Graphic << "Bild: Startbild" << false
                            << QStringList();
    QTest::newRow("ShpL") << "ShpL" << QAccessible::Graphic << "Lampe: aus" << false
                          << QStringList();
    QTest::newRow("BtAn") << "BtAn" << QAccessible::Button << "Einschalten" << true << button;
    QTest::newRow("BtAus") << "BtAus" << QAccessible::Button << "Ausschalten" << true << button;
    QTest::newRow("BtEnde") << "BtEnde" << QAccessible::Button << "Ende" << true << button;
    QTest::newRow("PnL") << "PnL" << QAccessible::Pane << "Lampe" << true << press;
    QTest::newRow("PnTz") << "PnTz" << QAccessible::Pane << "Tageszeit" << true << QStringList();
}

// At start every control but the empty labels is in the window's tree with
// its role and name;
// the buttons and the panels (by the arrow keys) can take the focus, and only
// the lamp panel offers a press, with no key bound to it.
void TestAccessibility::roles()
{
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(bool, focusable);
    QFETCH(QStringList, actions);

    SceneWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAccessibleInterface *window = WindowInterface("Helmo");
    QVERIFY(window);
    QCOMPARE(window->object(), &form);
    QCOMPARE(window->childCount(), 7);
    QAccessibleInterface *child = ControlInterface(window, control);
    QVERIFY(child);
    QCOMPARE(child->role(), role);
    QCOMPARE(child->text(QAccessible::Name), name);
    QCOMPARE(bool(child->state().focusable), focusable);
    QCOMPARE(child->parent()->object(), &form);

    QAccessibleActionInterface *action = child->actionInterface();
    QCOMPARE(action ? action->actionNames() : QStringList(), actions);
    if (action && actions.contains(QAccessibleActionInterface::pressAction()) &&
        role == QAccessible::Pane)
        QVERIFY(action->keyBindingsForAction(QAccessibleActionInterface::pressAction()).isEmpty());
}

void TestAccessibility::names_data()
{
    QTest::addColumn<QString>("scenes");
    QTest::addColumn<QString>("missing"); // a picture removed before the last scene
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("lamp");
    QTest::addColumn<QString>("lampText");
    QTest::addColumn<QString>("timeText");

    QTest::newRow("start") << ""
                           << ""
                           << "Bild: Startbild"
                           << "Lampe: aus"
                           << ""
                           << "";
    QTest::newRow("on") << "on"
                        << ""
                        << "Bild: See_rot.jpg"
                        << "Lampe: an"
                        << "Helmo ist an."
                        << "Nacht.";
    QTest::newRow("off") << "off"
                         << ""
                         << "Bild: See_blau.jpg"
                         << "Lampe: aus"
                         << "Helmo ist aus."
                         << "";
    QTest::newRow("day") << "day"
                         << ""
                         << "Bild: See_gelb.jpg"
                         << "Lampe: aus"
                         << "Helmo ist aus."
                         << "Tag.";
    QTest::newRow("on, off") << "on off"
                             << ""
                             << "Bild: See_blau.jpg"
                             << "Lampe: aus"
                             << "Helmo ist aus."
                             << "Nacht.";
    QTest::newRow("day, on") << "day on"
                             << ""
                             << "Bild: See_rot.jpg"
                             << "Lampe: an"
                             << "Helmo ist an."
                             << "Nacht.";
    // A failed scene keeps the picture and its name, the rest changes.
    QTest::newRow("on without its picture") << "on" << kRed << "Bild: Startbild"
                                            << "Lampe: an"
                                            << "Helmo ist an."
                                            << "Nacht.";
    QTest::newRow("day, then off without its picture") << "day off" << kBlue << "Bild: See_gelb.jpg"
                                                       << "Lampe: aus"
                                                       << "Helmo ist aus."
                                                       << "Tag.";
}

// After any scenes the names say what the window shows: the lamp's state,
// the picture's file and the labels' texts; the rest keep their names.
void TestAccessibility::names()
{
    QFETCH(QString, scenes);
    QFETCH(QString, missing);
    QFETCH(QString, picture);
    QFETCH(QString, lamp);
    QFETCH(QString, lampText);
    QFETCH(QString, timeText);

    SceneWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QStringList steps = scenes.split(' ', Qt::SkipEmptyParts);
    const QString last = steps.isEmpty() ? QString() : steps.takeLast();
    Run(form, steps.join(' '));
    if (!missing.isEmpty()) {
        QVERIFY(QFile::remove(missing));
        BoxAnswerer answerer;
        Run(form, last);
        QCOMPARE(answerer.texts.size(), 1);
    } else {
        Run(form, last);
    }

    QAccessibleInterface *window = WindowInterface("Helmo");
    QVERIFY(window);
    const QList<std::pair<QString, QString>> expected = {
        {"Image1", picture},      {"ShpL", lamp},     {"BtAn", "Einschalten"},
        {"BtAus", "Ausschalten"}, {"BtEnde", "Ende"}, {"PnL", "Lampe"},
        {"PnTz", "Tageszeit"},    {"LbL", lampText},  {"LbTz", timeText},
    };
    for (const auto &[control, name] : expected) {
        QAccessibleInterface *child = ControlInterface(window, control);
        if (name.isEmpty()) {
            // An empty label is left out of the list.
            QVERIFY2(!child, qPrintable(control));
            continue;
        }
        QVERIFY2(child, qPrintable(control));
        QCOMPARE(child->text(QAccessible::Name), name);
    }
}

void TestAccessibility::announcements_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QStringList>("told");

    QTest::newRow("on") << ""
                        << "on"
                        << QStringList{"ShpL: Lampe: an", "LbL: Helmo ist an.", "LbTz: Nacht.",
                                       "Image1: Bild: See_rot.jpg"};
    QTest::newRow("off after on") << "on"
                                  << "off"
                                  << QStringList{"ShpL: Lampe: aus", "LbL: Helmo ist aus.",
                                                 "Image1: Bild: See_blau.jpg"};
    QTest::newRow("day after off")
        << "off"
        << "day" << QStringList{"LbTz: Tag.", "Image1: Bild: See_gelb.jpg"};
    QTest::newRow("off first") << ""
                               << "off"
                               << QStringList{"LbL: Helmo ist aus.", "Image1: Bild: See_blau.jpg"};
    QTest::newRow("on twice") << "on"
                              << "on" << QStringList();
}

// A screen reader that has read the window is told of every name that a
// scene changes, in the order of the scene's steps, and of nothing else.
void TestAccessibility::announcements()
{
    QFETCH(QString, before);
    QFETCH(QString, scene);
    QFETCH(QStringList, told);

    SceneWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Run(form, before);
    QAccessibleInterface *window = WindowInterface("Helmo");
    QVERIFY(window);
    for (int i = 0; i < window->childCount(); ++i)
        window->child(i)->text(QAccessible::Name);

    g_told.clear();
    Run(form, scene);
    QCOMPARE(g_told, told);
}

void TestAccessibility::readingOrder_data()
{
    QTest::addColumn<QString>("scenes");
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("start") << "" << QStringList{"Image1", "ShpL", "BtAn",  "BtAus",
                                                "PnL",    "PnTz", "BtEnde"}
                           << QStringList();
    QTest::newRow("off") << "off" << QStringList{"Image1", "ShpL", "BtAn", "BtAus",
                                                 "PnL",    "LbL",  "PnTz", "BtEnde"}
                         << QStringList{"+LbL"};
    QTest::newRow("on") << "on" << QStringList{"Image1", "ShpL", "BtAn", "BtAus", "PnL",
                                               "LbL",    "PnTz", "LbTz", "BtEnde"}
                        << QStringList{"+LbL", "+LbTz"};
    QTest::newRow("off, day, on") << "off day on"
                                  << QStringList{"Image1", "ShpL", "BtAn", "BtAus", "PnL",
                                                 "LbL",    "PnTz", "LbTz", "BtEnde"}
                                  << QStringList{"+LbL", "+LbTz"};
}

// The window lists its controls as it reads, from top to bottom and left to
// right, not in the order of their creation; a label comes into the list
// when it gets its text, and not before. The order of tabbing stays.
void TestAccessibility::readingOrder()
{
    QFETCH(QString, scenes);
    QFETCH(QStringList, children);
    QFETCH(QStringList, listed);

    SceneWindow form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Run(form, scenes);
    QAccessibleInterface *window = WindowInterface("Helmo");
    QVERIFY(window);
    QCOMPARE(Children(window), children);
    QCOMPARE(g_listed, listed);
    for (TLabel *label : {form.LbL, form.LbTz}) {
        QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(interface->parent()->object(), &form);
        QCOMPARE(bool(interface->state().invisible), label->Caption().isEmpty());
    }

    form.BtAn->setFocus();
    QTest::keyClick(&form, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.BtAus);
    QTest::keyClick(&form, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.BtEnde);
}

void TestAccessibility::messages_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("missing"); // a picture removed before the scene
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("on") << ""
                        << "on"
                        << "" << QStringList{"Helmo ist an. Nacht."};
    QTest::newRow("off first") << ""
                               << "off"
                               << "" << QStringList{"Helmo ist aus."};
    QTest::newRow("day after on") << "on"
                                  << "day"
                                  << "" << QStringList{"Helmo ist aus. Tag."};
    // The label already says so; the state is told all the same.
    QTest::newRow("off after day") << "day"
                                   << "off"
                                   << "" << QStringList{"Helmo ist aus."};
    QTest::newRow("on twice") << "on"
                              << "on"
                              << "" << QStringList{"Helmo ist an. Nacht."};
    // A scene that stops at its picture has written its texts.
    QTest::newRow("on without its picture") << ""
                                            << "on" << kRed << QStringList{"Helmo ist an. Nacht."};
}

// After each scene a screen reader is told, as one message that it speaks
// whatever has the focus, what the labels now say, in the order in which
// they read; the focus stays where it was.
void TestAccessibility::messages()
{
    QFETCH(QString, before);
    QFETCH(QString, scene);
    QFETCH(QString, missing);
    QFETCH(QStringList, messages);

    SceneWindow form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Run(form, before);
    QTRY_COMPARE(g_messages.size(), before.isEmpty() ? 0 : 1);

    g_messages.clear();
    if (!missing.isEmpty()) {
        QVERIFY(QFile::remove(missing));
        BoxAnswerer answerer;
        Run(form, scene);
        QCOMPARE(answerer.texts.size(), 1);
    } else {
        Run(form, scene);
    }
    // The message comes once the scene is over, and it moves no focus.
    QWidget *focus = QApplication::focusWidget();
    QTRY_COMPARE(g_messages, messages);
    // And only once: every call that the scene queued has run, and told
    // nothing more.
    QVERIFY(RunQueuedCalls());
    QCOMPARE(g_messages, messages);
    if (missing.isEmpty()) // the error box has had the focus
        QCOMPARE(QApplication::focusWidget(), focus);
}

void TestAccessibility::labelText_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("plain") << "Helmo ist an."
                           << "Helmo ist an.";
    QTest::newRow("accelerator") << "&Tag."
                                 << "Tag.";
    QTest::newRow("two ampersands") << "Tag && Nacht"
                                    << "Tag & Nacht";
    QTest::newRow("ampersand at the end") << "Tag&"
                                          << "Tag&";
}

// A label reads as it shows: an ampersand marks an accelerator and is not
// read, two stand for one.
void TestAccessibility::labelText()
{
    QFETCH(QString, caption);
    QFETCH(QString, name);

    QWidget parent;
    auto *label = new TLabel(&parent);
    label->SetCaption(caption);
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(label);
    QVERIFY(interface);
    QCOMPARE(interface->role(), QAccessible::StaticText);
    QCOMPARE(interface->text(QAccessible::Name), name);
}

// The panel's press action runs the daytime scene as a click with the left
// mouse button does, from the event loop; the focus stays where it was.
void TestAccessibility::pressAction()
{
    SceneWindow form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.BtAn);

    QStringList calls;
    const TMouseEvent down = form.PnL->OnMouseDown;
    const TMouseEvent up = form.PnL->OnMouseUp;
    form.PnL->OnMouseDown = [&](TObject *sender, TMouseButton button, TShiftState shift, int x,
                                int y) {
        calls.append(
            QStringLiteral("down %1 %2 %3 %4").arg(button).arg(shift.toInt()).arg(x).arg(y));
        down(sender, button, shift, x, y);
    };
    form.PnL->OnMouseUp = [&](TObject *sender, TMouseButton button, TShiftState shift, int x,
                              int y) {
        calls.append(QStringLiteral("up %1 %2 %3 %4").arg(button).arg(shift.toInt()).arg(x).arg(y));
        up(sender, button, shift, x, y);
    };

    QAccessibleInterface *panel = ControlInterface(WindowInterface("Helmo"), "PnL");
    QVERIFY(panel && panel->actionInterface());
    panel->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(form.LbTz->Caption(), QStringLiteral("Tag."));
    QCOMPARE(form.Color(), clYellow);
    QCOMPARE(form.LbL->Font()->Color(), clBlack);
    QCOMPARE(g_told.last(), QStringLiteral("Image1: Bild: See_gelb.jpg"));
    QTRY_COMPARE(g_messages, QStringList{QStringLiteral("Helmo ist aus. Tag.")});
    QCOMPARE(calls, (QStringList{QStringLiteral("down %1 %2 131 8").arg(mbLeft).arg(int(ssLeft)),
                                 QStringLiteral("up %1 0 131 8").arg(mbLeft)}));
    QCOMPARE(QApplication::focusWidget(), form.BtAn);

    // The other panel offers nothing; asking it anyway runs nothing.
    QAccessibleInterface *other = ControlInterface(WindowInterface("Helmo"), "PnTz");
    QVERIFY(other && other->actionInterface());
    form.LbTz->SetCaption(QString());
    other->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(RunQueuedCalls());
    QCOMPARE(form.LbTz->Caption(), QString());
    QCOMPARE(calls.size(), 2);
}

// A press action whose picture is missing ends in the error box, as a
// mouse press does. While the box is up the window takes no press, neither
// from the mouse nor from assistive technology.
void TestAccessibility::pressActionFailure()
{
    SceneWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(QFile::remove(kYellow));
    int presses = 0;
    const TMouseEvent down = form.PnL->OnMouseDown;
    form.PnL->OnMouseDown = [&](TObject *sender, TMouseButton button, TShiftState shift, int x,
                                int y) {
        ++presses;
        down(sender, button, shift, x, y);
    };
    QAccessibleInterface *panel = ControlInterface(WindowInterface("Helmo"), "PnL");
    QVERIFY(panel && panel->actionInterface());

    BoxAnswerer answerer;
    bool ranWhileShown = false;
    answerer.whileShown = [&] {
        panel->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ranWhileShown = RunQueuedCalls();
    };
    panel->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(answerer.texts.size(), 1);
    QVERIFY(ranWhileShown);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(RunQueuedCalls());

    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY2(answerer.texts.first().startsWith(
                 QStringLiteral("Unable to open file \"%1\".").arg(kYellow)),
             qPrintable(answerer.texts.first()));
    QCOMPARE(presses, 1);
    // The scene stopped at its picture step.
    QCOMPARE(form.LbTz->Caption(), QStringLiteral("Tag."));
    QCOMPARE(form.LbTz->Font()->Color(), clDefault);
    QCOMPARE(ControlInterface(WindowInterface("Helmo"), "Image1")->text(QAccessible::Name),
             QStringLiteral("Bild: Startbild"));
}

// A message holds its text as one line of static text inside it, and its
// own name holds none of it: a screen reader builds a message's braille line
// from the labels inside it, and leaves out a label whose text the message's
// name already holds. The next message's text is on the same line.
void TestAccessibility::messageLine()
{
    SceneWindow form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    for (const auto &[scene, text] :
         {std::pair{"on", "Helmo ist an. Nacht."}, std::pair{"off", "Helmo ist aus."}}) {
        g_messages.clear();
        Run(form, QString::fromUtf8(scene));
        QTRY_COMPARE(g_messages.size(), 1);
        QAccessibleInterface *message = QAccessible::accessibleInterface(g_lastMessage);
        QVERIFY(message);
        QCOMPARE(message->role(), QAccessible::Notification);
        QCOMPARE(message->text(QAccessible::Name), QString());
        QCOMPARE(message->childCount(), 1);
        QAccessibleInterface *line = message->child(0);
        QVERIFY(line);
        QCOMPARE(line->role(), QAccessible::StaticText);
        QCOMPARE(line->text(QAccessible::Name), QString::fromUtf8(text));
        QCOMPARE(line->parent(), message);
        QCOMPARE(message->indexOfChild(line), 0);
        QVERIFY(!line->state().invisible);
        QCOMPARE(line->childCount(), 0);
    }
}

void TestAccessibility::descriptions_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("description");

    QTest::newRow("lamp panel") << "PnL"
                                << "Ein Druck zeigt den Tag.";
    QTest::newRow("time panel") << "PnTz"
                                << "";
    QTest::newRow("button") << "BtAn"
                            << "";
    QTest::newRow("lamp") << "ShpL"
                          << "";
    QTest::newRow("picture") << "Image1"
                             << "";
}

// The lamp panel's description tells what a press on it does, which neither
// its name nor its role says; no other control has one.
void TestAccessibility::descriptions()
{
    QFETCH(QString, control);
    QFETCH(QString, description);

    SceneWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAccessibleInterface *window = WindowInterface("Helmo");
    QVERIFY(window);
    QAccessibleInterface *interface = ControlInterface(window, control);
    QVERIFY(interface);
    QCOMPARE(interface->text(QAccessible::Description), description);
}

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
