#include "controls/taccessibleextents.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWindow>

namespace {

// The stand-in for the bridge on the accessibility bus (the header says for
// what). Window coordinates count from the top-left corner of the window's
// client area, parent coordinates from the parent's. All three are in screen
// pixels, as the X server and assistive technology count them, at whatever
// scale the desktop shows the window: the bridge would answer in the
// window's logical pixels, and would look for the object at a point in them.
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
            if (message.member() == QLatin1String("GetAccessibleAtPoint")) {
                QDBusMessage inLogicalPixels = message;
                PointToLogical(inLogicalPixels);
                return m_bridge->handleMessage(inLogicalPixels, connection);
            }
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

    // A rectangle of the object's, in the logical pixels of its window on
    // the screen, in screen pixels from the origin of that coordinate type.
    // A screen keeps its top-left corner at every scale; from there each
    // logical pixel is the window's device pixel ratio of screen pixels.
    struct Scale
    {
        qreal ratio = 1.0;
        QPoint screen; // the top-left corner of the window's screen

        explicit Scale(QAccessibleInterface *object)
        {
            if (const QWindow *window = object->window()) {
                ratio = window->devicePixelRatio();
                if (window->screen())
                    screen = window->screen()->geometry().topLeft();
            }
        }
        QPointF Native(QPoint logical) const
        {
            return QPointF(logical - screen) * ratio + QPointF(screen);
        }
        QPoint Logical(QPointF native) const
        {
            return ((native - QPointF(screen)) / ratio + QPointF(screen)).toPoint();
        }
    };

    // Where coordinates of that type count from, in screen pixels.
    static QPointF NativeOrigin(QAccessibleInterface *object, const Scale &scale, uint type)
    {
        return type == Screen ? QPointF() : scale.Native(Origin(object, type));
    }

    static QRect ScreenPixels(QAccessibleInterface *object, const QRect &logical, uint type)
    {
        const Scale scale(object);
        const QPointF topLeft = scale.Native(logical.topLeft()) - NativeOrigin(object, scale, type);
        return QRect(topLeft.toPoint(), (QSizeF(logical.size()) * scale.ratio).toSize());
    }

    // The bridge finds the object at a point in the logical pixels of the
    // screen: a point in screen pixels, of any coordinate type, goes to it
    // in those.
    static void PointToLogical(QDBusMessage &message)
    {
        const QVariantList arguments = message.arguments();
        QAccessibleInterface *object = Object(message.path());
        if (!object || arguments.size() != 3)
            return;
        const uint type = arguments.at(2).toUInt();
        if (type != Screen && type != Window && type != Parent)
            return;
        const Scale scale(object);
        const QPointF native = NativeOrigin(object, scale, type) +
                               QPointF(arguments.at(0).toInt(), arguments.at(1).toInt());
        const QPoint logical = scale.Logical(native);
        message.setArguments({logical.x(), logical.y(), uint(Screen)});
    }

    // Answers the component questions that take screen, window or parent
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
        if (type != Screen && type != Window && type != Parent)
            return false;
        QAccessibleInterface *object = Object(message.path());
        if (!object)
            return false;
        const QRect extents = ScreenPixels(object, object->rect(), type);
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

void InstallAccessibleExtents()
{
    static TExtentsObserver extents;
    QAccessible::installActivationObserver(&extents);
    if (QAccessible::isActive())
        extents.accessibilityActiveChanged(true);
}

#include "taccessibleextents.moc"
