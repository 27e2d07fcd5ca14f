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

void TButton::keyPressEvent(QKeyEvent *event)
{
    if (IsReturn(event)) {
        // Return clicks when it is released on this button.
        if (!event->isAutoRepeat())
            m_returnPressed = NoModifier(event);
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (NoModifier(event)) {
            const bool forward = event->key() == Qt::Key_Right || event->key() == Qt::Key_Down;
            if (TForm *form = Form())
                form->SelectNext(this, forward);
        }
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
