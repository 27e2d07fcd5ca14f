#include "controls/tbutton.h"

#include "base/handlerguard.h"
#include "controls/tform.h"

#include <QKeyEvent>

namespace {

bool IsReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

bool NoModifier(const QKeyEvent *event)
{
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

TButton::TButton(QWidget *parent) : QPushButton(parent), TControl(this)
{
    SetParentColor(false);
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { CallHandler(OnClick, this); });
}

void TButton::SetCaption(const QString &caption)
{
    TControl::SetCaption(caption);
    setText(caption);
}

void TButton::SetStoredProperty(const TStoredProperty &property)
{
    if (property.name == "OnClick")
        OnClick = Form()->NotifyMethod(StoredValue<TIdent>(property).name);
    else
        TControl::SetStoredProperty(property);
}

void TButton::focusInEvent(QFocusEvent *event)
{
    setDefault(true);
    QPushButton::focusInEvent(event);
}

void TButton::focusOutEvent(QFocusEvent *event)
{
    setDefault(false);
    m_returnPressed = false;
    QPushButton::focusOutEvent(event);
}

// Return and the arrow keys with no modifier held are the window's keyboard
// navigation; every other key is the toolkit button's own, as it would be on
// any push button: a Return with a modifier held clicks the focused default
// button at once, an arrow key with one moves the focus to the next or
// previous tab stop, and Space clicks when it is released.
void TButton::keyPressEvent(QKeyEvent *event)
{
    if (IsReturn(event) && !event->isAutoRepeat())
        m_returnPressed = NoModifier(event);
    if (!NoModifier(event)) {
        QPushButton::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return clicks when it is released on this button.
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (TForm *form = Form())
            form->SelectNext(this, event->key() == Qt::Key_Right || event->key() == Qt::Key_Down);
        event->accept();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

void TButton::keyReleaseEvent(QKeyEvent *event)
{
    if (IsReturn(event)) {
        const bool clicks = m_returnPressed && NoModifier(event) && !event->isAutoRepeat();
        if (!event->isAutoRepeat())
            m_returnPressed = false;
        event->accept();
        if (clicks)
            click();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}
