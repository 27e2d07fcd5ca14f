#include "controls/taccessible.h"

#include "controls/tform.h"
#include "controls/timage.h"
#include "controls/tlabel.h"
#include "controls/tpanel.h"
#include "controls/tshape.h"

#include <QAccessibleWidget>

namespace {

// A control as assistive technology sees it: its role, and the name that the
// control gives.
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

    // The press runs from the event loop, as a click of the mouse does, and
    // not inside the request: assistive technology gets its answer at once,
    // also when the press ends in the error box.
    void doAction(const QString &actionName) override
    {
        if (actionName != pressAction()) {
            TAccessibleControl::doAction(actionName);
            return;
        }
        if (!actionNames().contains(actionName))
            return;
        TPanel *target = panel(); // a call still waiting goes with the panel
        QMetaObject::invokeMethod(
            target, [target] { target->Click(); }, Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString &actionName) const override
    {
        if (actionName == pressAction())
            return {};
        return TAccessibleControl::keyBindingsForAction(actionName);
    }

private:
    TPanel *panel() const { return static_cast<TPanel *>(widget()); }
};

// The toolkit asks each factory for every object, under the names of its
// classes from the most derived up; it takes ownership of what is returned.
QAccessibleInterface *ControlInterface(const QString &, QObject *object)
{
    if (auto *panel = qobject_cast<TPanel *>(object))
        return new TAccessiblePanel(panel);
    if (auto *label = qobject_cast<TLabel *>(object))
        return new TAccessibleControl(label, QAccessible::StaticText);
    if (auto *image = qobject_cast<TImage *>(object))
        return new TAccessibleControl(image, QAccessible::Graphic);
    if (auto *shape = qobject_cast<TShape *>(object))
        return new TAccessibleControl(shape, QAccessible::Graphic);
    if (auto *form = qobject_cast<TForm *>(object))
        return new TAccessibleControl(form, QAccessible::Window);
    return nullptr;
}

} // namespace

void InstallAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(&ControlInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
