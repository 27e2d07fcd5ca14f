#include "controls/taccessible.h"

#include "controls/taccessibleextents.h"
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
                if (control && !BehindModalWindow(target) &&
                    control->actionNames().contains(actionName))
                    control->Act(actionName);
            },
            Qt::QueuedConnection);
    }

    // A control that presses offers the press first; no key is bound to it.
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (Presses())
            names.prepend(pressAction());
        return names;
    }

    QStringList keyBindingsForAction(const QString &actionName) const override
    {
        if (actionName == pressAction())
            return {};
        return QAccessibleWidget::keyBindingsForAction(actionName);
    }

protected:
    // Whether the control offers the press now, and what the press does.
    virtual bool Presses() const { return false; }
    virtual void Press() {}

private:
    void Act(const QString &actionName)
    {
        if (actionName == pressAction())
            Press();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

// A push button: its press clicks it, as the mouse does.
class TAccessibleButton : public TAccessibleControl
{
public:
    explicit TAccessibleButton(TButton *button) : TAccessibleControl(button, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = TAccessibleControl::state();
        state.pressed = button()->isDown();
        state.defaultButton = button()->isDefault();
        return state;
    }

protected:
    bool Presses() const override { return button()->isEnabled(); }
    void Press() override { button()->click(); }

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
    bool Presses() const override { return panel()->OnMouseDown && panel()->isEnabled(); }
    void Press() override { panel()->Click(); }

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
        InstallAccessibleExtents();
        return true;
    }();
    Q_UNUSED(installed);
}

void FlushAccessibility()
{
    QDBusConnection bus(QStringLiteral("a11y")); // the bridge's connection
    if (!bus.isConnected())
        return;
    // The bus's own id: a question that every bus answers at once.
    const QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    bus.call(question, QDBus::Block, 1000);
}

#include "taccessible.moc"
