#include "controls/taccessibleextents.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QRect>

namespace {

// The stand-in for the bridge on the accessibility bus (the header says for
// what). Window coordinates count from the top-left corner of the window's
// client area, parent coordinates from the parent's.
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

void InstallAccessibleExtents()
{
    static TExtentsObserver extents;
    QAccessible::installActivationObserver(&extents);
    if (QAccessible::isActive())
        extents.accessibilityActiveChanged(true);
}

#include "taccessibleextents.moc"
