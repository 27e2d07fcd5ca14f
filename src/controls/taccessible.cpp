#include "controls/taccessible.h"

#include "controls/tbutton.h"
#include "controls/tform.h"
#include "controls/timage.h"
#include "controls/tlabel.h"
#include "controls/tpanel.h"
#include "controls/tshape.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace {

// Whether a control is in its window's list: a label only while it has text,
// since an empty one shows nothing.
bool Listed(const TControl *control)
{
    if (const auto *label = dynamic_cast<const TLabel *>(control))
        return !label->Caption().isEmpty();
    return true;
}

// The order in which a window reads: from top to bottom, and from left to
// right at the same height.
bool ReadsBefore(const QWidget *a, const QWidget *b)
{
    const QPoint p = a->pos();
    const QPoint q = b->pos();
    return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x();
}

// The window's listed controls in the order in which it reads, whatever the
// order of their creation.
std::vector<TControl *> ReadingOrder(const TForm *form)
{
    std::vector<TControl *> order;
    std::copy_if(form->Controls().begin(), form->Controls().end(), std::back_inserter(order),
                 Listed);
    std::stable_sort(order.begin(), order.end(), [](const TControl *a, const TControl *b) {
        return ReadsBefore(a->Widget(), b->Widget());
    });
    return order;
}

// Whether a modal window other than the widget's own, such as the error box,
// stands in front of the widget's window: that window then takes no input.
bool BehindModal(const QWidget *widget)
{
    const QWidget *modal = QApplication::activeModalWidget();
    return modal && modal != widget->window();
}

// A control as assistive technology sees it: its role, and the name that the
// control gives.
//
// Every action that assistive technology asks of a control (a press, the
// focus) runs from the event loop, as a click of the mouse does, and not
// inside the request: assistive technology gets its answer at once, also
// when the action ends in the error box. It runs only if the control's
// window is not behind a modal window then: a window behind the error box
// takes no input from assistive technology either, as from the mouse and the
// keyboard, whenever the request came.
class TAccessibleControl : public QAccessibleWidget
{
public:
    TAccessibleControl(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // Null while the widget is being destroyed.
            if (auto *control = dynamic_cast<TControl *>(widget()))
                return control->ReadAccessibleName();
        }
        return QAccessibleWidget::text(t);
    }

    void doAction(const QString &actionName) final
    {
        if (!actionNames().contains(actionName))
            return;
        QWidget *target = widget(); // a call still waiting goes with the widget
        QMetaObject::invokeMethod(
            target,
            [target, actionName] {
                auto *control = dynamic_cast<TAccessibleControl *>(
                    QAccessible::queryAccessibleInterface(target));
                if (control && !BehindModal(target) && control->actionNames().contains(actionName))
                    control->Act(actionName);
            },
            Qt::QueuedConnection);
    }

protected:
    // Runs an action that the control offers.
    virtual void Act(const QString &actionName) { QAccessibleWidget::doAction(actionName); }
};

// A push button: its press clicks it, as the mouse does.
class TAccessibleButton : public TAccessibleControl
{
public:
    explicit TAccessibleButton(TButton *button) : TAccessibleControl(button, QAccessible::Button) {}

    QStringList actionNames() const override
    {
        QStringList names = TAccessibleControl::actionNames();
        if (button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    QStringList keyBindingsForAction(const QString &actionName) const override
    {
        if (actionName == pressAction())
            return {};
        return TAccessibleControl::keyBindingsForAction(actionName);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = TAccessibleControl::state();
        state.pressed = button()->isDown();
        state.defaultButton = button()->isDefault();
        return state;
    }

protected:
    void Act(const QString &actionName) override
    {
        if (actionName == pressAction())
            button()->click();
        else
            TAccessibleControl::Act(actionName);
    }

private:
    TButton *button() const { return static_cast<TButton *>(widget()); }
};

// A window, listing its controls in the order in which it reads.
class TAccessibleForm : public TAccessibleControl
{
public:
    explicit TAccessibleForm(TForm *form) : TAccessibleControl(form, QAccessible::Window) {}

    int childCount() const override { return int(Children().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const std::vector<TControl *> children = Children();
        if (index < 0 || std::size_t(index) >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children[std::size_t(index)]->Widget());
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object())
            return -1;
        const std::vector<TControl *> children = Children();
        const auto at = std::find_if(children.begin(), children.end(), [child](TControl *c) {
            return c->Widget() == child->object();
        });
        return at == children.end() ? -1 : int(at - children.begin());
    }

private:
    std::vector<TControl *> Children() const
    {
        // Null while the widget is being destroyed.
        if (auto *form = dynamic_cast<TForm *>(widget()))
            return ReadingOrder(form);
        return {};
    }
};

// A label, left out of its window's list while it has no text.
class TAccessibleLabel : public TAccessibleControl
{
public:
    explicit TAccessibleLabel(TLabel *label) : TAccessibleControl(label, QAccessible::StaticText) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = TAccessibleControl::state();
        if (auto *label = dynamic_cast<TLabel *>(widget()); label && !Listed(label))
            state.invisible = true;
        return state;
    }
};

// A framed panel. One that reacts to presses offers the press action, which
// does what a click with the left mouse button does; no key is bound to it.
class TAccessiblePanel : public TAccessibleControl
{
public:
    explicit TAccessiblePanel(TPanel *panel) : TAccessibleControl(panel, QAccessible::Pane) {}

    QStringList actionNames() const override
    {
        QStringList names = TAccessibleControl::actionNames();
        if (panel()->OnMouseDown && panel()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    QStringList keyBindingsForAction(const QString &actionName) const override
    {
        if (actionName == pressAction())
            return {};
        return TAccessibleControl::keyBindingsForAction(actionName);
    }

    // The arrow keys give a panel the focus, although Tab and the mouse do
    // not; assistive technology learns that it can have it.
    QAccessible::State state() const override
    {
        QAccessible::State state = TAccessibleControl::state();
        if (panel()->isEnabled() && panel()->TabOrder() >= 0)
            state.focusable = true;
        return state;
    }

protected:
    void Act(const QString &actionName) override
    {
        if (actionName == pressAction())
            panel()->Click();
        else
            TAccessibleControl::Act(actionName);
    }

private:
    TPanel *panel() const { return static_cast<TPanel *>(widget()); }
};

// The toolkit asks each factory for every object, under the names of its
// classes from the most derived up; it takes ownership of what is returned.
QAccessibleInterface *ControlInterface(const QString &, QObject *object)
{
    if (auto *button = qobject_cast<TButton *>(object))
        return new TAccessibleButton(button);
    if (auto *panel = qobject_cast<TPanel *>(object))
        return new TAccessiblePanel(panel);
    if (auto *label = qobject_cast<TLabel *>(object))
        return new TAccessibleLabel(label);
    if (auto *image = qobject_cast<TImage *>(object))
        return new TAccessibleControl(image, QAccessible::Graphic);
    if (auto *shape = qobject_cast<TShape *>(object))
        return new TAccessibleControl(shape, QAccessible::Graphic);
    if (auto *form = qobject_cast<TForm *>(object))
        return new TAccessibleForm(form);
    return nullptr;
}

// A message of a window that a screen reader presents whatever has the focus:
// what its labels now read. It stands for no control and draws nothing; the
// window that it belongs to is its parent, which does not list it. Its text
// is its one line, a static text inside it (TAccessibleMessageLine), and not
// its name, which stays empty: a screen reader builds a message's braille
// and the entry in its list of messages from the labels inside it, and
// leaves out a label whose text the message's name already holds.
class TAccessibleMessage : public QAccessibleInterface
{
public:
    explicit TAccessibleMessage(QWidget *window) : m_window(window) {}

    void SetLine(QAccessibleInterface *line) { m_line = line; }

    bool isValid() const override { return !m_window.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_window ? m_window->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_window ? QAccessible::queryAccessibleInterface(m_window) : nullptr;
    }
    QAccessibleInterface *child(int index) const override { return index == 0 ? m_line : nullptr; }
    int childCount() const override { return m_line ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child == m_line ? 0 : -1;
    }
    QString text(QAccessible::Text) const override { return QString(); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }

private:
    QPointer<QWidget> m_window;
    QAccessibleInterface *m_line = nullptr;
};

// The one line of a message: its text, as a static text.
class TAccessibleMessageLine : public QAccessibleInterface
{
public:
    explicit TAccessibleMessageLine(TAccessibleMessage *message) : m_message(message) {}

    void SetText(const QString &text) { m_text = text; }

    bool isValid() const override { return m_message->isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_message->window(); }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return m_message; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_text : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override { return {}; }

private:
    TAccessibleMessage *m_message;
    QString m_text;
};

// Gathers the texts that a window's labels are given in one turn of the
// event loop and tells them as one message when the turn is over. It goes
// with its window.
class TAnnouncer : public QObject
{
    Q_OBJECT

public:
    explicit TAnnouncer(QWidget *window) : QObject(window), m_window(window)
    {
        // The toolkit's registry owns the message and its line from here on;
        // the announcer removes them from there when it goes.
        m_message = new TAccessibleMessage(window);
        m_line = new TAccessibleMessageLine(m_message);
        m_message->SetLine(m_line);
        m_messageId = QAccessible::registerAccessibleInterface(m_message);
        m_lineId = QAccessible::registerAccessibleInterface(m_line);
    }
    ~TAnnouncer() override
    {
        QAccessible::deleteAccessibleInterface(m_lineId);
        QAccessible::deleteAccessibleInterface(m_messageId);
    }

    static TAnnouncer *Of(QWidget *window)
    {
        if (auto *announcer =
                window->findChild<TAnnouncer *>(QString(), Qt::FindDirectChildrenOnly))
            return announcer;
        return new TAnnouncer(window); // owned by the window
    }

    void Add(QWidget *control)
    {
        if (std::find(m_pending.begin(), m_pending.end(), control) == m_pending.end())
            m_pending.emplace_back(control);
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &TAnnouncer::Tell, Qt::QueuedConnection);
    }

private:
    void Tell()
    {
        m_scheduled = false;
        std::vector<QWidget *> controls;
        for (const QPointer<QWidget> &control : m_pending) {
            if (control)
                controls.push_back(control);
        }
        m_pending.clear();
        if (!QAccessible::isActive() || !m_window->isVisible())
            return;
        std::stable_sort(controls.begin(), controls.end(), ReadsBefore);
        QStringList texts;
        for (QWidget *control : controls) {
            if (auto *c = dynamic_cast<TControl *>(control); c && !c->AccessibleName().isEmpty())
                texts.append(c->AccessibleName());
        }
        if (texts.isEmpty())
            return;
        // The line's new text first, so that a screen reader that keeps
        // what it has read of it reads it anew; then the message shows.
        m_line->SetText(texts.join(u' '));
        QAccessibleEvent changed(m_line, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
        QAccessibleEvent shown(m_message, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }

    QWidget *m_window;
    TAccessibleMessage *m_message;
    TAccessibleMessageLine *m_line;
    QAccessible::Id m_messageId;
    QAccessible::Id m_lineId;
    std::vector<QPointer<QWidget>> m_pending;
    bool m_scheduled = false;
};

// Where an accessible object lies in window and parent coordinates, as the
// accessibility bus (AT-SPI) asks for it. The toolkit's bridge of Qt 6.4
// answers these with the right place but a size grown by the window's place
// on the screen: it moves the left and top edges of the screen rectangle and
// keeps the right and bottom ones. This object stands in the bridge's place
// on the bus, answers the questions that take those coordinates from the same
// screen rectangles as the bridge, and hands every other message to the
// bridge unchanged. Window coordinates count from the top-left corner of the
// window's client area, parent coordinates from the parent's.
class TAccessibleExtents : public QDBusVirtualObject
{
    Q_OBJECT

public:
    // The path under which the bridge serves every accessible object.
    static inline const QString Path = QStringLiteral("/org/a11y/atspi/accessible");

    // Goes with the bridge's object, whose child it is.
    explicit TAccessibleExtents(QDBusVirtualObject *bridge)
        : QDBusVirtualObject(bridge), m_bridge(bridge)
    {
    }

    // Stands in the bridge's place on the accessibility bus, once the bridge
    // serves there; nothing while it does not, or when this already stands.
    static void StandIn()
    {
        QDBusConnection bus(QStringLiteral("a11y")); // the bridge's connection
        if (!bus.isConnected())
            return;
        QObject *served = bus.objectRegisteredAt(Path);
        auto *bridge = qobject_cast<QDBusVirtualObject *>(served);
        if (!bridge || qobject_cast<TAccessibleExtents *>(served))
            return;
        auto *extents = new TAccessibleExtents(bridge); // owned by the bridge's object
        bus.unregisterObject(Path);
        if (!bus.registerVirtualObject(Path, extents, QDBusConnection::SubPath)) {
            // Leave the bridge serving, as before.
            bus.registerVirtualObject(Path, bridge, QDBusConnection::SubPath);
            delete extents;
        }
    }

    QString introspect(const QString &path) const override
    {
        return m_bridge ? m_bridge->introspect(path) : QString();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (!m_bridge)
            return false;
        if (message.type() == QDBusMessage::MethodCallMessage &&
            message.interface() == QLatin1String("org.a11y.atspi.Component")) {
            if (Answer(message, connection))
                return true;
        }
        return m_bridge->handleMessage(message, connection);
    }

private:
    enum CoordType : uint { Screen = 0, Window = 1, Parent = 2 };

    // The object that a path names: the application, or one that the
    // toolkit knows by its number.
    static QAccessibleInterface *Object(const QString &path)
    {
        const QString prefix = Path + u'/';
        if (!path.startsWith(prefix))
            return nullptr;
        const QString name = path.mid(prefix.size());
        if (name == QLatin1String("root"))
            return QAccessible::queryAccessibleInterface(qApp);
        bool number = false;
        const uint id = name.toUInt(&number);
        if (!number)
            return nullptr;
        QAccessibleInterface *object = QAccessible::accessibleInterface(QAccessible::Id(id));
        return object && object->isValid() ? object : nullptr;
    }

    // The screen point from which coordinates of that type count: the
    // top-left corner of the window that holds the object (the object that
    // the application lists), or of its parent.
    static QPoint Origin(QAccessibleInterface *object, uint type)
    {
        if (type == Parent) {
            QAccessibleInterface *parent = object->parent();
            return parent ? parent->rect().topLeft() : QPoint();
        }
        const QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
        QAccessibleInterface *window = object;
        while (window && window->role() != QAccessible::Application) {
            QAccessibleInterface *parent = window->parent();
            if (!parent || parent == application || parent->role() == QAccessible::Application)
                return window->rect().topLeft();
            window = parent;
        }
        return QPoint();
    }

    // Answers the component questions that take window or parent
    // coordinates; false leaves the message to the bridge.
    static bool Answer(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QString member = message.member();
        const QVariantList arguments = message.arguments();
        int at = 0; // the place of the coordinate type among the arguments
        if (member == QLatin1String("GetExtents") || member == QLatin1String("GetPosition"))
            at = 0;
        else if (member == QLatin1String("Contains"))
            at = 2;
        else
            return false;
        if (arguments.size() != at + 1)
            return false;
        const uint type = arguments.at(at).toUInt();
        if (type != Window && type != Parent)
            return false;
        QAccessibleInterface *object = Object(message.path());
        if (!object)
            return false;
        const QRect extents = object->rect().translated(-Origin(object, type));
        QDBusMessage reply;
        if (member == QLatin1String("GetExtents"))
            reply = message.createReply(QVariant::fromValue(extents));
        else if (member == QLatin1String("GetPosition"))
            reply = message.createReply(QVariantList{extents.x(), extents.y()});
        else
            reply = message.createReply(
                extents.contains(arguments.at(0).toInt(), arguments.at(1).toInt()));
        return connection.send(reply);
    }

    QPointer<QDBusVirtualObject> m_bridge;
};

// Puts the extents in the bridge's place whenever assistive technology
// turns the bridge on: once the bridge has started serving, which it does
// right after it has told of its turning on.
class TExtentsObserver : public QAccessible::ActivationObserver
{
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (active)
            QMetaObject::invokeMethod(qApp, &TAccessibleExtents::StandIn, Qt::QueuedConnection);
    }
};

} // namespace

void AccessibleListChanged(TControl *control, bool listed)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(control->Widget(),
                           listed ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&event);
}

void AnnounceText(TControl *control)
{
    if (!QAccessible::isActive())
        return;
    QWidget *widget = control->Widget();
    TAnnouncer::Of(widget->window())->Add(widget);
}

void InstallAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(&ControlInterface);
        static TExtentsObserver extents;
        QAccessible::installActivationObserver(&extents);
        if (QAccessible::isActive())
            extents.accessibilityActiveChanged(true);
        return true;
    }();
    Q_UNUSED(installed);
}

#include "taccessible.moc"
