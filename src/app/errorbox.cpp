#include "app/errorbox.h"

#include "app/displaycheck.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QWindow>

namespace {

// The desktop's theme decides where a button box puts its buttons: the GNOME
// layout, chosen on GNOME, XFCE, MATE and the like, puts Cancel before OK.
// The error box keeps one order everywhere, OK first: a user who clicks
// where OK is on one desktop must not end the program on another.
class FixedButtonOrderStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonLayout)
            return QDialogButtonBox::WinLayout;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The box as assistive technology reads it: an alert named by its title, its
// message as its value, and modal, as it is: the other windows take no input
// while it is up.
class AccessibleErrorBox : public QAccessibleWidget
{
public:
    explicit AccessibleErrorBox(QMessageBox *box)
        : QAccessibleWidget(box, QAccessible::AlertMessage)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *box = static_cast<const QMessageBox *>(widget());
        switch (t) {
        case QAccessible::Name:
            return box->windowTitle().isEmpty() ? box->text() : box->windowTitle();
        case QAccessible::Value:
            return box->text();
        case QAccessible::Help:
            return box->informativeText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = widget()->isModal();
        return state;
    }
};

// The toolkit asks each factory for every object; only the box is ours here.
QAccessibleInterface *ErrorBoxInterface(const QString &, QObject *object)
{
    if (auto *box = qobject_cast<QMessageBox *>(object))
        return new AccessibleErrorBox(box);
    return nullptr;
}

} // namespace

bool ShowErrorBox(const QString &title, const QString &text, QWidget *mainWindow)
{
    // Without a window manager nobody hands the keyboard back to the window
    // that had it when the box goes; the box does that itself.
    const QPointer<QWidget> active = QApplication::activeWindow();

    // A style for the box's button row alone, kept until the box is gone;
    // the buttons keep the application's look.
    static const bool accessible = [] {
        QAccessible::installFactory(&ErrorBoxInterface);
        return true;
    }();
    Q_UNUSED(accessible);

    FixedButtonOrderStyle order(QApplication::style()->name());
    QMessageBox box(QMessageBox::Critical, title, QString());
    // The box lays out lines, not carriage returns.
    QString shown = text;
    box.setText(shown.replace(QLatin1Char('\r'), QLatin1Char('\n')));
    box.setTextFormat(Qt::PlainText);
    // The row lays its buttons out anew when its style changes.
    if (auto *buttons = box.findChild<QDialogButtonBox *>())
        buttons->setStyle(&order);
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // The button row hands the focus to the default button; it would then say
    // that it has the focus too, while only OK has the keyboard.
    if (auto *buttons = box.findChild<QDialogButtonBox *>())
        buttons->setFocusProxy(nullptr);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    const bool wayland = OnWayland();
    QWidget *parent = active.data();
    if (!parent && mainWindow && mainWindow->isVisible())
        parent = mainWindow;
    if (wayland && parent) {
        box.winId(); // the box's native window, still hidden
        box.windowHandle()->setTransientParent(parent->windowHandle());
    }
    if (wayland) {
        // mutter and KWin give the keyboard to a window of the program that
        // is clicked while the box is up, and the toolkit then asks for that
        // window to be activated: Escape and Return would go where nothing
        // answers them. The box asks for the keyboard back at once, with the
        // same click, after the toolkit's request; it goes with the box.
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &box, [&box](QWindow *focus) {
            if (!focus || focus == box.windowHandle())
                return;
            QMetaObject::invokeMethod(
                &box,
                [&box] {
                    if (box.isVisible() && QGuiApplication::focusWindow() != box.windowHandle())
                        box.activateWindow();
                },
                Qt::QueuedConnection);
        });
    }
    box.exec();
    if (box.clickedButton() != ok)
        return false;
    if (active && active->isVisible())
        active->activateWindow();
    return true;
}
